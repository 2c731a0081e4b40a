#include "runners/mkv_merger.h"

#include "common/helpers.h"
#include "runners/mkv_option_file.h"
#include "runners/tool_locator.h"

#include <QFile>

namespace {

const QString s_separatorLine = QStringLiteral("   ----------------------------");

// mkvmerge times the last frames of an appended raw H.264 stream in decode order unless the
// stream ends its sequence, which swaps a trailing B-frame with its reference at every join.
bool endRawSequence(const QString &path)
{
    static const QByteArray endOfSequence("\x00\x00\x00\x01\x0a", 5);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    if (file.size() >= endOfSequence.size()) {
        file.seek(file.size() - endOfSequence.size());
        if (file.read(endOfSequence.size()) == endOfSequence)
            return true;
    }
    file.seek(file.size());
    return file.write(endOfSequence) == endOfSequence.size();
}

// Language, name and flags of track id ("0:") of the next input file.
QStringList identityOptions(const QString &id, const QString &language, const QString &name, bool isDefault,
                            bool forced)
{
    QStringList options;
    if (!language.isEmpty())
        options << QStringLiteral("--language") << id + language;
    if (!name.isEmpty())
        options << QStringLiteral("--track-name") << id + name;
    options << QStringLiteral("--default-track-flag")
            << id + (isDefault ? QLatin1String("yes") : QLatin1String("no"))
            << QStringLiteral("--forced-display-flag")
            << id + (forced ? QLatin1String("yes") : QLatin1String("no"));
    return options;
}

} // namespace

MkvMerger::MkvMerger(QObject *parent) : MkvMergeRunner(parent) {}

QString MkvMerger::defaultDuration(const Rational &rate, bool interlaced, bool interlacedNotMbaff)
{
    Q_UNUSED(interlacedNotMbaff)
    if (!interlaced)
        return rate.text() + QLatin1Char('p');
    // "i" counts fields, and the rate is a frame rate for every interlaced source here: mkvinfo counts
    // the Matroska blocks, which hold frames (MBAFF) or both fields of a frame (field pairs).
    return Rational(2 * rate.num, rate.den).text() + QLatin1Char('i');
}

void MkvMerger::merge(const QStringList &videoFiles, const QStringList &audioFiles,
                      const QStringList &subtitleFiles, const QString &output, const Rational &rate,
                      bool interlaced, bool interlacedNotMbaff)
{
    m_output = output;
    for (int i = 0; i + 1 < videoFiles.count(); ++i) {
        const QString &piece = videoFiles.at(i);
        if (piece.endsWith(QLatin1String(".264")) && !endRawSequence(piece))
            emit sendInfos(QLatin1String("  ") + tr("Couldn't end the stream of %1").arg(piece));
    }
    const ToolCall call =
        createCall(videoFiles, audioFiles, subtitleFiles, rate, interlaced, interlacedNotMbaff);
    startMkvMerge(QStringLiteral("MKVmerge call: "), call);
}

ToolCall MkvMerger::createCall(const QStringList &videoFiles, const QStringList &audioFiles,
                               const QStringList &subtitleFiles, const Rational &rate, bool interlaced,
                               bool interlacedNotMbaff)
{
    QStringList arguments{QStringLiteral("-o"),
                          m_output,
                          QStringLiteral("--clusters-in-meta-seek"),
                          QStringLiteral("--engage"),
                          QStringLiteral("no_simpleblocks"),
                          QStringLiteral("--disable-lacing"),
                          QStringLiteral("--engage"),
                          QStringLiteral("no_cue_duration"),
                          QStringLiteral("--engage"),
                          QStringLiteral("no_cue_relative_position")};
    if (!m_title.isEmpty())
        arguments << QStringLiteral("--title") << m_title;
    if (!m_globalTags.isEmpty())
        arguments << QStringLiteral("--global-tags") << ToolCall::fileArgument(m_globalTags);
    // The chapters come cut to the kept frames' times, never from the audio cut (timed by its packets).
    if (!m_chapters.isEmpty())
        arguments << QStringLiteral("--chapters") << ToolCall::fileArgument(m_chapters);
    if (!videoFiles.isEmpty()) {
        arguments << QStringLiteral("--no-audio") << QStringLiteral("--default-duration")
                  << QLatin1String("0:") + defaultDuration(rate, interlaced, interlacedNotMbaff)
                  << QStringLiteral("--fix-bitstream-timing-information") << QStringLiteral("0:1");
        if (m_videoTrack)
            arguments << videoTrackOptions(*m_videoTrack);
        // The kept frames' own times; they apply across the joined pieces.
        if (!m_videoTimestamps.isEmpty())
            arguments << QStringLiteral("--timestamps") << QLatin1String("0:") + m_videoTimestamps;
        else if (m_videoStartNs != 0)
            arguments << QStringLiteral("--sync")
                      << QStringLiteral("0:%1").arg(qRound64(double(m_videoStartNs) / 1e6)); // whole ms only
    }
    m_videoTrack.reset();
    // Input files are arguments of their own: a name like "(" or "--split" must stay a file.
    if (videoFiles.size() > 1)
        arguments << QStringLiteral("(");
    for (const QString &video : videoFiles)
        arguments << ToolCall::fileArgument(video);
    if (videoFiles.size() > 1)
        arguments << QStringLiteral(")");
    for (int i = 0; i < audioFiles.size(); ++i) {
        arguments << QStringLiteral("--no-video") << QStringLiteral("--no-chapters");
        // mkvmerge's audio cut carries the segment's tags too; they come once, from the source.
        if (!m_globalTags.isEmpty())
            arguments << QStringLiteral("--no-global-tags");
        const QList<AudioTrack> tracks = m_audioTracks.value(i);
        for (int t = 0; t < tracks.size(); ++t)
            arguments << audioTrackOptions(t, tracks.at(t));
        if (!m_audioTags.value(i).isEmpty())
            arguments << QStringLiteral("--tags") << QLatin1String("0:") + m_audioTags.at(i);
        if (!m_audioTimestamps.value(i).isEmpty())
            arguments << QStringLiteral("--timestamps") << QLatin1String("0:") + m_audioTimestamps.at(i);
        arguments << ToolCall::fileArgument(audioFiles.at(i));
    }
    // Cut subtitles are muxed as further inputs, each keeping its source track's properties.
    for (int i = 0; i < subtitleFiles.size(); ++i) {
        if (i < m_subtitleTracks.size())
            arguments << subtitleTrackOptions(m_subtitleTracks.at(i));
        if (!m_subtitleTags.value(i).isEmpty())
            arguments << QStringLiteral("--tags") << QLatin1String("0:") + m_subtitleTags.at(i);
        if (!m_subtitleTimestamps.value(i).isEmpty())
            arguments << QStringLiteral("--timestamps") << QLatin1String("0:") + m_subtitleTimestamps.at(i);
        arguments << ToolCall::fileArgument(subtitleFiles.at(i));
    }
    m_subtitleTracks.clear();
    m_subtitleTags.clear();
    m_subtitleTimestamps.clear();
    m_audioTracks.clear();
    m_audioTags.clear();
    m_audioTimestamps.clear();
    m_videoTimestamps.clear();
    m_videoStartNs = 0;
    if (!m_trackOrder.isEmpty())
        arguments << QStringLiteral("--track-order") << m_trackOrder;
    m_trackOrder.clear();
    m_title.clear();
    m_globalTags.clear();
    m_chapters.clear();

    m_optionsFile = pathWithoutExtension(videoFiles.isEmpty() ? m_output : videoFiles.first()) +
                    QLatin1String("_mkvOptions.txt");
    if (MkvOptionFile::save(arguments, m_optionsFile)) {
        emit sendInfos(QLatin1String("  ") + tr("Saved mkvoptions file: %1").arg(m_optionsFile));
        emit sendInfos(s_separatorLine);
        emit sendInfos(MkvOptionFile::lines(arguments).join(QLatin1Char('\n')));
        emit sendInfos(s_separatorLine);
    } else {
        emit sendInfos(tr("ERROR: Couldn't save %1!").arg(m_optionsFile));
    }

    ToolCall call(ToolLocator::executable(ToolLocator::mkvmerge()));
    call.addPrefixedPath(QStringLiteral("@"), m_optionsFile);
    return call;
}

QStringList MkvMerger::subtitleTrackOptions(const SubtitleTrack &track)
{
    return identityOptions(QStringLiteral("0:"), track.language, track.name, track.isDefault, track.forced);
}

QStringList MkvMerger::videoTrackOptions(const VideoTrackProperties &track)
{
    const auto number = [](int value) { return QLatin1String("0:") + QString::number(value); };
    QStringList options =
        identityOptions(QStringLiteral("0:"), track.language, track.name, track.isDefault, track.forced);
    // Display sizes in pixels only: mkvmerge sets no other display unit.
    if (track.displayWidth > 0 && track.displayHeight > 0 && track.displayUnit == 0) {
        options << QStringLiteral("--display-dimensions")
                << QStringLiteral("0:%1x%2").arg(track.displayWidth).arg(track.displayHeight);
    }
    if (track.hasCropping()) {
        options << QStringLiteral("--cropping")
                << QStringLiteral("0:%1,%2,%3,%4")
                       .arg(track.cropLeft)
                       .arg(track.cropTop)
                       .arg(track.cropRight)
                       .arg(track.cropBottom);
    }
    if (track.colourMatrix >= 0)
        options << QStringLiteral("--color-matrix-coefficients") << number(track.colourMatrix);
    if (track.colourTransfer >= 0)
        options << QStringLiteral("--color-transfer-characteristics") << number(track.colourTransfer);
    if (track.colourPrimaries >= 0)
        options << QStringLiteral("--color-primaries") << number(track.colourPrimaries);
    if (track.colourRange >= 0)
        options << QStringLiteral("--color-range") << number(track.colourRange);
    if (!track.tagsFile.isEmpty())
        options << QStringLiteral("--tags") << QLatin1String("0:") + track.tagsFile;
    return options;
}

QStringList MkvMerger::audioTrackOptions(int trackInFile, const AudioTrack &track)
{
    // "und" is what a track without a language element reads as; naming it would add the element.
    const QString language = track.language == QLatin1String("und") ? QString() : track.language;
    return identityOptions(QString::number(trackInFile) + QLatin1Char(':'), language, track.name,
                           track.isDefault, track.forced);
}

void MkvMerger::handleLine(const QString &)
{
    // Nothing but progress, warnings and errors is read from a merge.
}

void MkvMerger::succeeded()
{
    if (QFile::remove(m_optionsFile))
        emit sendInfos(tr("deleted %1").arg(m_optionsFile));
    else
        emit sendInfos(tr("couldn't delete %1").arg(m_optionsFile));
    m_optionsFile.clear();
}
