/*
 * Builds and runs one mkvmerge call for three jobs: a frame-range video split, a time-range audio
 * cut or whole audio copy, and a time-range subtitle cut. Each entry point resets the shared
 * fields and then calls createCall, which moves the output into the temporary folder, writes the
 * arguments to an option file and returns a call that reads that file. handleLine collects each
 * file mkvmerge reports. succeeded falls back to the single output, removes the option file unless
 * intermediates are kept, and emits the list.
 */
#include "runners/mkv_split_caller.h"

#include "common/helpers.h"
#include "runners/mkv_option_file.h"
#include "runners/tool_locator.h"

#include <QFile>

namespace {

const QString s_hyphens = QStringLiteral("---------------------------");

// Joins the file name of path to folder with one slash; the folder's trailing separator is
// stripped first.
QString inFolder(const QString &folder, const QString &path)
{
    return withoutTrailingSeparator(folder) + QLatin1Char('/') + fileNameOf(path);
}

} // namespace

MkvSplitCaller::MkvSplitCaller(QObject *parent) : MkvMergeRunner(parent) {}

void MkvSplitCaller::setKeepIntermediate(bool keep)
{
    m_keepIntermediate = keep;
}

// stem is the path without its extension, so file.mid(stem.size()) is the extension with its dot;
// "out.mka" in "/tmp" gives "/tmp/out_AudioCut.mka".
QString MkvSplitCaller::audioCutFile(const QString &output, const QString &tempFolder)
{
    const QString file = inFolder(tempFolder, output);
    const QString stem = pathWithoutExtension(file);
    return stem + QLatin1String("_AudioCut") + file.mid(stem.size());
}

void MkvSplitCaller::split(const QString &input, const QString &output, const QStringList &parts,
                           const QString &tempFolder, bool audio)
{
    m_input = input;
    m_output = output;
    m_parts = parts;
    m_tempFolder = tempFolder;
    m_audioMode = audio;
    m_copyMode = false;
    m_subtitleTrack = -1;
    // Must be cleared per job: succeeded falls back to the output only when this run reported no
    // file.
    m_splitFiles.clear();
    const ToolCall call = createCall();
    startMkvMerge((m_audioMode ? QLatin1String("Audio") : QLatin1String("Video")) +
                      QLatin1String(" split call: "),
                  call);
}

void MkvSplitCaller::copyAudio(const QString &input, const QString &output, const QString &tempFolder)
{
    m_input = input;
    m_output = output;
    m_parts.clear();
    m_tempFolder = tempFolder;
    m_audioMode = true;
    m_copyMode = true;
    m_subtitleTrack = -1;
    m_splitFiles.clear();
    startMkvMerge(QStringLiteral("Audio copy call: "), createCall());
}

void MkvSplitCaller::splitSubtitles(const QString &input, int trackId, const QString &output,
                                    const QStringList &parts, const QString &tempFolder)
{
    m_input = input;
    m_output = output;
    m_parts = parts;
    m_tempFolder = tempFolder;
    m_audioMode = false;
    m_copyMode = false;
    m_subtitleTrack = trackId;
    m_splitFiles.clear();
    startMkvMerge(QStringLiteral("Subtitle split call: "), createCall());
}

QString MkvSplitCaller::optionFilePath() const
{
    return pathWithoutExtension(m_output) + QLatin1String("_mkvOptions.txt");
}

ToolCall MkvSplitCaller::createCall()
{
    // Only a plain audio cut gets the _AudioCut name; copies, video and subtitle splits keep
    // output's file name in the temp folder. m_output is overwritten here, so the mode fields must
    // be set first, and optionFilePath and succeeded then use the moved path.
    m_output = m_audioMode && !m_copyMode && m_subtitleTrack < 0 ? audioCutFile(m_output, m_tempFolder)
                                                                 : inFolder(m_tempFolder, m_output);

    // English messages: the written files are read from mkvmerge's output.
    QStringList arguments{QStringLiteral("--ui-language"), QStringLiteral("en_US"), QStringLiteral("-o"),
                          m_output};
    if (m_subtitleTrack >= 0) {
        // The ranges joined with ",+" are appended one after another into a single file, e.g.
        // "a-b" and "c-d" give "parts:a-b,+c-d".
        arguments << QStringLiteral("--split") << QLatin1String("parts:") + m_parts.join(QLatin1String(",+"))
                  << QStringLiteral("--no-video") << QStringLiteral("--no-audio")
                  << QStringLiteral("--no-buttons") << QStringLiteral("--subtitle-tracks")
                  << QString::number(m_subtitleTrack) << QStringLiteral("--no-chapters")
                  << QStringLiteral("--no-attachments") << QStringLiteral("--no-global-tags");
    } else if (m_audioMode) {
        // A copy has no split at all; an audio cut uses the same appended time ranges as the
        // subtitle cut.
        if (m_copyMode)
            arguments << QStringLiteral("--disable-lacing");
        else
            arguments << QStringLiteral("--split")
                      << QLatin1String("parts:") + m_parts.join(QLatin1String(",+"));
        arguments << QStringLiteral("--no-video") << QStringLiteral("--no-subtitles");
        if (!m_audioTracks.isEmpty()) {
            QStringList ids;
            for (const int id : qAsConst(m_audioTracks))
                ids << QString::number(id);
            arguments << QStringLiteral("--audio-tracks") << ids.join(QLatin1Char(','));
        }
    } else {
        // Video ranges are frame numbers joined with plain commas, so each range becomes its own
        // file.
        arguments << QStringLiteral("--split")
                  << QLatin1String("parts-frames:") + m_parts.join(QLatin1Char(','))
                  << QStringLiteral("--no-audio") << QStringLiteral("--no-subtitles")
                  << QStringLiteral("--no-buttons") << QStringLiteral("--no-track-tags")
                  << QStringLiteral("--no-chapters") << QStringLiteral("--no-attachments")
                  << QStringLiteral("--no-global-tags");
    }
    arguments << ToolCall::fileArgument(m_input);

    // The option file sits beside the moved output; a failed save is only logged, and the call is
    // still returned and started.
    const QString optionFile = optionFilePath();
    emit sendInfos(tr("Saving options:"));
    emit sendInfos(s_hyphens);
    for (const QString &argument : qAsConst(arguments))
        emit sendInfos(argument);
    emit sendInfos(s_hyphens);
    emit sendInfos(tr("to:  %1").arg(optionFile));
    if (MkvOptionFile::save(arguments, optionFile))
        emit sendInfos(tr("Saved %1.").arg(optionFile));
    else
        emit sendInfos(tr("ERROR: Couldn't save %1!").arg(optionFile));

    ToolCall call(ToolLocator::executable(ToolLocator::mkvmerge()));
    call.addPrefixedPath(QStringLiteral("@"), optionFile);
    return call;
}

// Takes the text between "The file '" and the last single quote as a written file, e.g. "... The
// file '/t/a.mkv' ..." gives /t/a.mkv; lines without the marker are ignored.
void MkvSplitCaller::handleLine(const QString &rawLine)
{
    QString line = rawLine.trimmed();
    if (line.isEmpty())
        return;
    const QString marker = QStringLiteral("The file '");
    const int at = line.indexOf(marker);
    if (at < 0)
        return;
    line.remove(0, at + marker.size());
    // lastIndexOf keeps quotes inside the path; with no closing quote, left(-1) yields the whole
    // rest.
    const QString path = line.left(line.lastIndexOf(QLatin1Char('\'')));
    emit sendInfos(QLatin1String(" -> ") + tr("new temp file: %1").arg(path));
    m_splitFiles << path;
}

void MkvSplitCaller::succeeded()
{
    // When no line named a file, the output itself, if it exists, is the only result.
    if (m_splitFiles.isEmpty() && QFile::exists(m_output)) {
        m_splitFiles << m_output;
        emit sendInfos(tr("only one output file: %1").arg(m_output));
    }
    const QString optionFile = optionFilePath();
    if (!m_keepIntermediate && QFile::remove(optionFile))
        emit sendInfos(tr("deleted %1").arg(optionFile));
    emit splitFiles(m_splitFiles);
}
