#include "job/mux_stage.h"

#include "codec/parameter_set_repeater.h"
#include "job/job_context.h"
#include "runners/mkv_merger.h"
#include "runners/mkv_tag_extractor.h"

#include <QFile>

#include <algorithm>

MuxStage::MuxStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("mux"), context, parent), m_merger(new MkvMerger(this))
{
    follow(m_merger);
    connect(m_merger, &ToolRunner::progress, this, [this](int percent) { emit progressed(percent / 100.0); });
    connect(m_merger, &ToolRunner::finished, this, &MuxStage::merged);
}

double MuxStage::work() const
{
    return 1.0 + m_context.plan.keptFrames * 0.01;
}

void MuxStage::run()
{
    QStringList videoFiles;
    for (const PieceWork &piece : qAsConst(m_context.pieces))
        videoFiles << piece.outputFile();
    // Every key frame of the output must decode on its own, also after a seek from an edge. The
    // copies were readied while the edges were encoded.
    for (const PieceWork &piece : qAsConst(m_context.pieces)) {
        const QString file = piece.outputFile();
        ReadiedCopy readied;
        if (piece.readied.valid())
            readied = piece.readied.get();
        else
            ParameterSetRepeater::process(file, &readied.keyFramesGivenParameterSets, &readied.error);
        if (!readied.error.isEmpty()) {
            fail(readied.error);
            return;
        }
        if (readied.keyFramesGivenParameterSets > 0)
            information(QLatin1Char(' ') + tr("parameter sets repeated before %1 key frames of %2")
                                               .arg(readied.keyFramesGivenParameterSets)
                                               .arg(file));
    }
    information(QStringLiteral("cleanUpAndMerge,..."));
    information(QLatin1Char(' ') + tr("video file count: %1").arg(videoFiles.size()));
    information(QLatin1Char(' ') + tr("audio file count: %1").arg(m_context.audio.size()));
    information(QLatin1Char(' ') + tr("subtitle file count: %1").arg(m_context.subtitles.size()));
    if (videoFiles.size() == 1) {
        information(QLatin1Char(' ') + tr("audio file: %1").arg(m_context.audioFile));
        information(QLatin1Char(' ') + tr("Muxing audio&video(1),.."));
    } else {
        information(QLatin1Char(' ') + tr("Muxing audio&video(2),.."));
    }
    m_context.muxedFile = m_context.pathInFolder(QStringLiteral("output.mkv"));
    QString timestamps;
    qint64 videoStartNs = 0;
    if (!writeVideoTimestamps(&timestamps, &videoStartNs)) {
        fail(tr("Couldn't write %1").arg(timestamps));
        return;
    }
    if (!timestamps.isEmpty())
        information(QLatin1Char(' ') + tr("video time codes: %1").arg(timestamps));
    m_merger->setVideoTimestamps(timestamps);
    m_merger->setVideoStart(videoStartNs);
    // mkvmerge's cut keeps the tracks' properties; the others get them from the source.
    QList<QList<AudioTrack>> bareTracks;
    QStringList audioFiles;
    QStringList audioTags;
    QStringList audioTimestamps;
    for (const AudioOutput &audio : qAsConst(m_context.audio)) {
        audioFiles << audio.file;
        bareTracks << (audio.bare ? audio.tracks : QList<AudioTrack>());
        audioTags << audio.tagsFile;
        audioTimestamps << audio.timestamps;
    }
    m_merger->setAudioTracks(bareTracks);
    m_merger->setAudioTags(audioTags);
    m_merger->setAudioTimestamps(audioTimestamps);
    m_merger->setTrackOrder(trackOrder());
    QStringList subtitleFiles;
    QList<SubtitleTrack> subtitleTracks;
    QStringList subtitleTimestamps;
    for (const SubtitleOutput &subtitle : qAsConst(m_context.subtitles)) {
        subtitleFiles << subtitle.file;
        subtitleTracks << subtitle.track;
        subtitleTimestamps << subtitle.timestamps;
    }
    m_merger->setSubtitleTracks(subtitleTracks);
    m_merger->setSubtitleTimestamps(subtitleTimestamps);
    // Extracted text loses its track's tags; a bitmap track's cut keeps its own.
    QStringList subtitleTags;
    const std::optional<QByteArray> &sourceTags = m_context.extraction.sourceTags;
    for (const SubtitleTrack &track : qAsConst(subtitleTracks)) {
        QString tagsFile;
        QString error;
        const QByteArray tags = SubtitleTrack::isText(track.codecId) && sourceTags && !track.uid.isEmpty()
                                    ? MkvTagExtractor::trackTags(*sourceTags, track.uid, &error)
                                    : QByteArray();
        if (!error.isEmpty())
            warning(tr("the tags of subtitle track %1 are not kept: %2").arg(track.trackId).arg(error));
        if (!tags.isEmpty()) {
            tagsFile = m_context.pathInFolder(QStringLiteral("subtitle_track%1_tags.xml").arg(track.trackId));
            QFile file(tagsFile);
            if (!file.open(QIODevice::WriteOnly) || file.write(tags) != tags.size()) {
                fail(tr("Couldn't write %1").arg(tagsFile));
                return;
            }
        }
        subtitleTags << tagsFile;
    }
    m_merger->setSubtitleTags(subtitleTags);
    VideoTrackProperties video = m_context.source().videoTrack;
    video.tagsFile = m_context.extraction.videoTagsFile;
    m_merger->setVideoTrack(video);
    m_merger->setSegment(m_context.source().title, m_context.extraction.globalTagsFile);
    m_merger->setChapters(m_context.chaptersFile);
    m_merger->merge(videoFiles, audioFiles, subtitleFiles, m_context.muxedFile, m_context.source().frameRate,
                    m_context.scanOrder() != ScanOrder::Progressive, m_context.interlacedFields());
}

void MuxStage::stop()
{
    abortRunning(m_merger);
}

void MuxStage::merged(int state)
{
    information(tr("mkvMerge finished,.."));
    if (state < 0) {
        failWith(*m_merger);
        return;
    }
    succeed();
}

bool MuxStage::writeVideoTimestamps(QString *path, qint64 *videoStartNs) const
{
    // Frames that the default duration times right from 0 need no file: those of a constant rate
    // without a start offset.
    // Frames at a constant rate are timed by the default duration and, when the first is not at 0,
    // moved as a whole: a time per frame is only needed where the rate varies.
    const QList<qint64> &times = m_context.plan.outputTimesNs;
    const Rational rate = m_context.source().frameRate;
    const qint64 first = times.isEmpty() ? 0 : times.first();
    // mkvmerge moves a track by whole milliseconds only: another start is given frame by frame, so that
    // each frame's time is rounded once.
    bool regular = rate.isValid() && first % 1000000 == 0;
    for (int i = 0; regular && i < times.size(); ++i)
        regular = qAbs(times.at(i) - first - qint64(i) * rate.den * 1000000000LL / rate.num) < 1000;
    path->clear();
    *videoStartNs = regular ? first : 0;
    if (regular || times.isEmpty())
        return true;
    *path = m_context.pathInFolder(QStringLiteral("video_timestamps.txt"));
    QFile file(*path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray text("# timestamp format v2\n");
    for (const qint64 ns : times)
        text += QByteArray::number(double(ns) / 1e6, 'f', 6) + '\n';
    return file.write(text) == text.size();
}

QString MuxStage::trackOrder() const
{
    // The source's track IDs are its tracks' order; every output track takes its source track's place.
    QList<QPair<int, QString>> tracks{{m_context.source().videoTrackId, QStringLiteral("0:0")}};
    int file = 1;
    for (const AudioOutput &audio : m_context.audio) {
        if (audio.tracks.isEmpty())
            return QString();
        for (int t = 0; t < audio.tracks.size(); ++t)
            tracks << qMakePair(audio.tracks.at(t).trackId, QStringLiteral("%1:%2").arg(file).arg(t));
        ++file;
    }
    for (const SubtitleOutput &subtitle : m_context.subtitles) {
        tracks << qMakePair(subtitle.track.trackId, QStringLiteral("%1:0").arg(file));
        ++file;
    }
    QStringList order;
    std::stable_sort(
        tracks.begin(), tracks.end(),
        [](const QPair<int, QString> &a, const QPair<int, QString> &b) { return a.first < b.first; });
    for (const auto &track : qAsConst(tracks)) {
        if (track.first < 0)
            return QString();
        order << track.second;
    }
    return order.join(QLatin1Char(','));
}
