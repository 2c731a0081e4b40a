/*
 * Gathers what the earlier stages made into one mkvmerge call that writes output.mkv into the
 * job's folder. run() lists one video file per plan piece and makes sure each piece's parameter
 * sets are repeated. It then writes the side files the merger needs (frame times, the tags of
 * tracks that lost them) and passes lists aligned by file index to the MkvMerger. merged() ends
 * the stage by the runner's state. A side file that cannot be written fails the stage before
 * mkvmerge runs.
 */
#include "job/mux_stage.h"

#include "codec/parameter_set_repeater.h"
#include "cutting/cut_plan.h"
#include "job/analyse_stage.h"
#include "job/audio_stage.h"
#include "job/encode_stage.h"
#include "job/extract_stage.h"
#include "job/job_services.h"
#include "job/subtitle_stage.h"
#include "runners/mkv_merger.h"
#include "runners/mkv_tag_extractor.h"

#include <QFile>

#include <algorithm>

MuxStage::MuxStage(JobServices &job, const MuxInputs &inputs, QObject *parent)
    : JobStage(QStringLiteral("mux"), job, parent), m_in(inputs), m_merger(new MkvMerger(this))
{
    // Progress comes in percent and is passed on as a fraction, 50 as 0.5.
    follow(m_merger);
    connect(m_merger, &ToolRunner::progress, this, [this](int percent) { emit progressed(percent / 100.0); });
    connect(m_merger, &ToolRunner::finished, this, &MuxStage::merged);
}

double MuxStage::work() const
{
    return 1.0 + m_in.plan.keptFrames * 0.01;
}

void MuxStage::run()
{
    QStringList videoFiles;
    // Index i of videoFiles is piece i of the plan, and the extraction's pieces are read by the
    // same index.
    for (int i = 0; i < m_in.plan.pieces.size(); ++i)
        videoFiles << videoFile(i);
    // Every key frame of the output must decode on its own, also after a seek from an edge. The
    // copies were readied while the edges were encoded.
    for (int i = 0; i < videoFiles.size(); ++i) {
        const QString &file = videoFiles.at(i);
        const std::shared_future<ReadiedCopy> &ahead = m_in.extraction.pieces.at(i).readied;
        ReadiedCopy readied;
        // A valid future blocks until its work is done; without one the file is processed here, on
        // this thread.
        if (ahead.valid())
            readied = ahead.get();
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
    information(QLatin1Char(' ') + tr("audio file count: %1").arg(m_in.audio.outputs.size()));
    information(QLatin1Char(' ') + tr("subtitle file count: %1").arg(m_in.subtitles.outputs.size()));
    if (videoFiles.size() == 1) {
        information(QLatin1Char(' ') + tr("audio file: %1").arg(m_in.audio.firstFile));
        information(QLatin1Char(' ') + tr("Muxing audio&video(1),.."));
    } else {
        information(QLatin1Char(' ') + tr("Muxing audio&video(2),.."));
    }
    m_muxedFile = m_job.pathInFolder(QStringLiteral("output.mkv"));
    QString timestamps;
    qint64 videoStartNs = 0;
    // Either a regular frame rate moves the whole track by videoStartNs, or a file gives each
    // frame's time.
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
    for (const AudioOutput &audio : m_in.audio.outputs) {
        // ffmpeg's files carry no tags: a bare track gets the source's own.
        QString tagsFile;
        const AudioTrack track = audio.tracks.value(0);
        // Only a bare output with a single track gets tags; otherwise tagsFile stays empty, so
        // audioTags keeps one entry per audio file.
        if (audio.bare && audio.tracks.size() == 1 &&
            !writeTrackTags(track.uid, QStringLiteral("audio_track%1_tags.xml").arg(track.trackId),
                            tr("audio track %1").arg(track.trackId), &tagsFile)) {
            fail(tr("Couldn't write %1").arg(tagsFile));
            return;
        }
        audioFiles << audio.file;
        // A non-bare output still adds an empty list, keeping bareTracks aligned with audioFiles.
        bareTracks << (audio.bare ? audio.tracks : QList<AudioTrack>());
        audioTags << tagsFile;
        audioTimestamps << audio.timestamps;
    }
    m_merger->setAudioTracks(bareTracks);
    m_merger->setAudioTags(audioTags);
    m_merger->setAudioTimestamps(audioTimestamps);
    m_merger->setTrackOrder(trackOrder());
    QStringList subtitleFiles;
    QList<SubtitleTrack> subtitleTracks;
    QStringList subtitleTimestamps;
    for (const SubtitleOutput &subtitle : m_in.subtitles.outputs) {
        subtitleFiles << subtitle.file;
        subtitleTracks << subtitle.track;
        subtitleTimestamps << subtitle.timestamps;
    }
    m_merger->setSubtitleTracks(subtitleTracks);
    m_merger->setSubtitleTimestamps(subtitleTimestamps);
    // Extracted text loses its track's tags; a bitmap track's cut keeps its own.
    QStringList subtitleTags;
    for (const SubtitleTrack &track : qAsConst(subtitleTracks)) {
        QString tagsFile;
        // Only text codecs get a tags file; the others add an empty entry, so subtitleTags stays
        // aligned with subtitleTracks.
        if (SubtitleTrack::isText(track.codecId) &&
            !writeTrackTags(track.uid, QStringLiteral("subtitle_track%1_tags.xml").arg(track.trackId),
                            tr("subtitle track %1").arg(track.trackId), &tagsFile)) {
            fail(tr("Couldn't write %1").arg(tagsFile));
            return;
        }
        subtitleTags << tagsFile;
    }
    m_merger->setSubtitleTags(subtitleTags);
    const SourceInfo &source = m_in.analysis.source;
    VideoTrackProperties video = source.videoTrack;
    video.tagsFile = m_in.extraction.videoTagsFile;
    m_merger->setVideoTrack(video);
    m_merger->setSegment(source.title, m_in.extraction.globalTagsFile);
    m_merger->setChapters(m_in.subtitles.chaptersFile);
    // The flag before the last argument is true for any scan order but progressive.
    m_merger->merge(videoFiles, audioFiles, subtitleFiles, m_muxedFile, source.frameRate,
                    m_in.analysis.scanOrder != ScanOrder::Progressive, m_in.analysis.interlacedFields);
}

QString MuxStage::videoFile(int piece) const
{
    // Copied pieces come from the extraction, re-encoded ones from encoded at the same index, so
    // encoded must have an entry at each index of a piece that is not a copy.
    if (m_in.plan.pieces.at(piece).kind == PlanPiece::Kind::Copy)
        return m_in.extraction.pieces.at(piece).rawVideo;
    return m_in.encoded.at(piece).encodedFile;
}

bool MuxStage::writeTrackTags(const QString &uid, const QString &name, const QString &track, QString *path)
{
    path->clear();
    const std::optional<QByteArray> &sourceTags = m_in.extraction.sourceTags;
    // With no source tags or no UID there is nothing to write: success with an empty path.
    if (!sourceTags || uid.isEmpty())
        return true;
    QString error;
    const QByteArray tags = MkvTagExtractor::trackTags(*sourceTags, uid, &error);
    // A failed extraction is only warned of; with no tags left, the track simply goes without
    // them.
    if (!error.isEmpty())
        warning(tr("the tags of %1 are not kept: %2").arg(track, error));
    if (tags.isEmpty())
        return true;
    *path = m_job.pathInFolder(name);
    QFile file(*path);
    return file.open(QIODevice::WriteOnly) && file.write(tags) == tags.size();
}

void MuxStage::stop()
{
    abortRunning(m_merger);
}

void MuxStage::merged(int state)
{
    information(tr("mkvMerge finished,.."));
    // A negative state is a failure; the runner's own report then explains it.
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
    const QList<qint64> &times = m_in.plan.outputTimesNs;
    const Rational rate = m_in.analysis.source.frameRate;
    // An empty list gives first 0 and no file.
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
    *path = m_job.pathInFolder(QStringLiteral("video_timestamps.txt"));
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
    QList<QPair<int, QString>> tracks{{m_in.analysis.source.videoTrackId, QStringLiteral("0:0")}};
    int file = 1;
    for (const AudioOutput &audio : m_in.audio.outputs) {
        // An audio output without tracks leaves no order to give: the result is an empty string.
        if (audio.tracks.isEmpty())
            return QString();
        for (int t = 0; t < audio.tracks.size(); ++t)
            tracks << qMakePair(audio.tracks.at(t).trackId, QStringLiteral("%1:%2").arg(file).arg(t));
        ++file;
    }
    for (const SubtitleOutput &subtitle : m_in.subtitles.outputs) {
        tracks << qMakePair(subtitle.track.trackId, QStringLiteral("%1:0").arg(file));
        ++file;
    }
    QStringList order;
    std::stable_sort(
        tracks.begin(), tracks.end(),
        [](const QPair<int, QString> &a, const QPair<int, QString> &b) { return a.first < b.first; });
    for (const auto &track : qAsConst(tracks)) {
        // Any negative ID also gives an empty order.
        if (track.first < 0)
            return QString();
        order << track.second;
    }
    return order.join(QLatin1Char(','));
}
