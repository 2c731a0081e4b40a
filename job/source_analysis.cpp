/*
 * Runs three tool steps in a fixed order, each filling one shared SourceInfo: mkvinfo for tracks,
 * frames and key frames, then MediaInfo for coding properties, then time-code extraction, which
 * only a VFR source goes through. The three runners' messages go to one sink. Each step's finish
 * handler turns the tool's state into a StageResult, and the group's end is re-emitted as
 * finished. Separate static helpers judge a finished SourceInfo: whether its video can be cut and
 * which tracks a cut cannot carry.
 */
#include "job/source_analysis.h"

#include "analysers/media_info_analyser.h"
#include "analysers/mkv_info_source_analyser.h"
#include "common/message_sink.h"
#include "job/task_tree.h"
#include "runners/mkv_time_extractor.h"

#include <QFile>

#include <algorithm>

SourceAnalysis::SourceAnalysis(MessageSink &sink, QObject *parent)
    : QObject(parent), m_sink(sink), m_mkvInfo(new MkvInfoSourceAnalyser(this)),
      m_mediaInfo(new MediaInfoAnalyser(this)), m_timeExtractor(new MkvTimeExtractor(this))
{
    // All three runners report to the same sink, so the messages of every step appear in one log
    // in the order the steps ran.
    for (ToolRunner *runner : {static_cast<ToolRunner *>(m_mkvInfo), static_cast<ToolRunner *>(m_mediaInfo),
                               static_cast<ToolRunner *>(m_timeExtractor)}) {
        connect(runner, &ToolRunner::sendInfos, &m_sink, &MessageSink::information);
        connect(runner, &ToolRunner::sendWarning, &m_sink, &MessageSink::warning);
    }
}

SourceAnalysis::~SourceAnalysis() = default;

void SourceAnalysis::start(const QString &source, const QString &workFolder)
{
    // Everything from an earlier start is cleared, so a second analysis on the same object keeps
    // no old tracks, VFR flag or refusal.
    m_info = SourceInfo();
    m_info.path = source;
    m_workFolder = workFolder;
    m_sourceRefused = false;
    // mkvinfo (tracks, frames, key frames), then MediaInfo (coding), then a VFR source's time codes.
    auto *mkvInfo = new ToolTask(
        m_mkvInfo,
        [this](ToolRunner &) -> std::optional<StageResult> {
            emit step(tr("Analyzing input file with mkvinfo,.."));
            m_mkvInfo->analyse(m_info.path);
            // No result yet: the step waits for the analyser, whose end is judged by
            // mkvInfoFinished.
            return std::nullopt;
        },
        [this](int state) { return mkvInfoFinished(state); });
    auto *mediaInfo = new ToolTask(
        m_mediaInfo,
        [this](ToolRunner &) -> std::optional<StageResult> {
            emit step(tr("Analyzing input file with MediaInfo,.."));
            m_mediaInfo->analyse(m_info.path);
            return std::nullopt;
        },
        [this](int state) { return mediaInfoFinished(state); });
    auto *timeCodes = new ToolTask(
        m_timeExtractor,
        [this](ToolRunner &) -> std::optional<StageResult> {
            // Read when the step begins, after MediaInfo has filled the VFR flag. A CFR source
            // ends the step at once with success and starts no extraction.
            if (!m_info.vfr)
                return StageResult::ok();
            emit step(tr("extracting time codes with mkvextract,.."));
            m_timeExtractor->extract(m_info.path, QString::number(m_info.videoTrackId), m_workFolder);
            return std::nullopt;
        },
        [this](int state) { return timeCodesFinished(state); });
    // Only one group exists at a time; the step lambdas capture this object, not the group, so
    // they stay valid in the new group.
    delete m_steps;
    // Sequential, so the time-code step sees the video track id from mkvinfo and the VFR flag from
    // MediaInfo.
    m_steps = new TaskGroup(TaskGroup::Mode::Sequential, {mkvInfo, mediaInfo, timeCodes}, 0, this);
    connect(m_steps, &Task::done, this, &SourceAnalysis::finished);
    m_steps->start();
}

void SourceAnalysis::abort()
{
    // Does nothing when no analysis was started or it has already ended.
    if (m_steps && m_steps->isRunning())
        m_steps->abort();
}

StageResult SourceAnalysis::mkvInfoFinished(int state)
{
    // Only an mkvinfo failure can mark the source refused, and only when the analyser judged the
    // source itself unusable. A generic message stands in when the analyser gives no text.
    if (state < 0) {
        m_sourceRefused = m_mkvInfo->sourceUnusable();
        return StageResult::failed(m_mkvInfo->failure().isEmpty() ? tr("mkvinfo analyzer failed")
                                                                  : m_mkvInfo->failure());
    }
    m_mkvInfo->fill(&m_info);
    emit step(tr("MkvInfoAnalyser finished,.."));
    reportVideo();
    // mkvinfo succeeded, but a source without key frames gives the planner nowhere to start a
    // piece, so the source itself is refused.
    if (m_info.keyFrames.isEmpty()) {
        m_sourceRefused = true;
        return StageResult::failed(tr("No keyframes found in %1!").arg(m_info.path));
    }
    return StageResult::ok();
}

StageResult SourceAnalysis::mediaInfoFinished(int state)
{
    // A MediaInfo failure fails the analysis but never marks the source refused.
    if (state < 0) {
        return StageResult::failed(m_mediaInfo->failure().isEmpty() ? tr("mediainfo analyzer crashed")
                                                                    : m_mediaInfo->failure());
    }
    m_mediaInfo->fill(&m_info);
    emit step(tr("MediaInfo analysis finished,.."));
    reportCoding();
    return StageResult::ok();
}

StageResult SourceAnalysis::timeCodesFinished(int state)
{
    if (state < 0)
        return StageResult::failed(
            tr("time code extraction failed: %1").arg(m_timeExtractor->result().failureText()));
    // The file's presence decides. When it is absent, that is only reported, and timecodeFile
    // stays empty as start left it.
    const QString file = MkvTimeExtractor::outputPath(m_info.path, m_workFolder);
    if (QFile::exists(file)) {
        m_info.timecodeFile = file;
        m_sink.information(QLatin1Char(' ') + tr("time code file was extracted to: %1").arg(file));
    } else {
        m_sink.information(QLatin1Char(' ') + tr("%1 doesn't exist,...").arg(file));
    }
    return StageResult::ok();
}

void SourceAnalysis::reportVideo()
{
    const auto line = [this](const QString &text) { m_sink.information(QLatin1Char(' ') + text); };
    // Printed with six significant digits, so a rate of 24000/1001 shows as 23.976.
    if (m_info.frameRate.isValid())
        line(tr("video stream frame rate: %1").arg(QString::number(m_info.fps(), 'g', 6)));
    line(tr("frame count: %1").arg(m_info.frameCount));
    line(tr("video stream key frame count: %1, average distance: %2")
             .arg(m_info.keyFrames.size())
             .arg(m_info.averageKeyFrameDistance()));
}

void SourceAnalysis::reportCoding()
{
    const auto line = [this](const QString &text) { m_sink.information(QLatin1Char(' ') + text); };
    if (!m_info.profileLevel.isEmpty())
        line(tr("profile@Level: %1").arg(m_info.profileLevel));
    line(tr("cabac: %1").arg(m_info.cabac ? 1 : 0));
    if (m_info.refFrames > 0)
        line(tr("reference frames: %1").arg(m_info.refFrames));
    line(tr("aspect ratio of input: %1").arg(QString::number(m_info.aspectRatio, 'g', 6)));
    if (!m_info.minKeyInt.isEmpty())
        line(tr("min gop size: %1").arg(m_info.minKeyInt));
    if (!m_info.maxKeyInt.isEmpty())
        line(tr("max gop size: %1").arg(m_info.maxKeyInt));
    if (!m_info.scanType.isEmpty())
        line(tr("video scan order: %1").arg(m_info.scanType));
    line(tr("frame rate mode: %1").arg(m_info.vfr ? QStringLiteral("vfr") : QStringLiteral("cfr")));
    if (m_info.averageBitrate >= 0)
        line(tr("video average bitrate: %1").arg(m_info.averageBitrate));
    if (!m_info.audioFormat.isEmpty())
        line(tr("audio format: %1").arg(m_info.audioFormat));
}

QString SourceAnalysis::formatRefusal(const SourceInfo &source)
{
    const QString avc = QStringLiteral("V_MPEG4/ISO/AVC");
    // An empty codec id passes this check; only a known id other than AVC is refused.
    if (!source.videoCodecId.isEmpty() && source.videoCodecId != avc)
        return tr("The video of %1 is %2; only H.264 video (%3) can be cut.")
            .arg(source.path, source.videoCodecId, avc);
    // The edges are encoded by x264 from what the frame server serves: 8-bit or 10-bit 4:2:0.
    const bool otherChroma =
        !source.chromaSubsampling.isEmpty() && source.chromaSubsampling != QLatin1String("4:2:0");
    // Bit depths 0 (unknown) up to 8, and exactly 10, pass. 9 and anything above 10 are refused.
    // An unknown depth is reported as 8 and an unknown chroma as 4:2:0.
    if (otherChroma || source.bitDepth > 10 || (source.bitDepth > 8 && source.bitDepth < 10))
        return tr("The video of %1 is %2-bit %3; only 8-bit and 10-bit 4:2:0 H.264 can be cut.")
            .arg(source.path)
            .arg(source.bitDepth > 0 ? source.bitDepth : 8)
            .arg(source.chromaSubsampling.isEmpty() ? QStringLiteral("4:2:0") : source.chromaSubsampling);
    // Its later key frames are recovery points whose first pictures show before them and refer to
    // pictures before them: no piece can start there.
    if (source.intraRefresh)
        return tr("The video of %1 uses intra refresh (recovery points instead of key frames); it cannot be "
                  "cut frame-exactly.")
            .arg(source.path);
    // x264 starts its pulldown pattern anew with every edge, so an edge's fields would not go on from
    // the copy before it, nor keep the source's pattern. Pulldown shows the stored pictures at a rate
    // higher by the share of repeated fields (3:2 5/4, doubling 2, tripling 3, 6:4 5/2, euro 25/24); a
    // rate the container merely changed (a speed change) is seldom one of these.
    const Rational stored = source.frameRate;
    const Rational shown = source.originalFrameRate;
    if (stored.isValid() && shown.isValid()) {
        // The shown rate divided by the stored one, built by cross-multiplying. Stored 24 fps
        // shown at 30 fps gives 30/24, which is compared against the 3:2 share 5/4.
        const Rational ratio(shown.num * stored.den, shown.den * stored.num);
        const QList<Rational> pulldowns{Rational(5, 4), Rational(2, 1), Rational(3, 1), Rational(5, 2),
                                        Rational(25, 24)};
        if (pulldowns.contains(ratio))
            return tr("The video of %1 is soft-telecined (pulldown): its %2 fps pictures are shown at %3 fps "
                      "by repeated fields, which re-encoded edges cannot keep; it cannot be cut "
                      "frame-exactly.")
                .arg(source.path, QString::number(stored.toDouble(), 'f', 3),
                     QString::number(shown.toDouble(), 'f', 3));
    }
    // Empty means the video can be cut; this is also the result when either frame rate is unknown.
    return QString();
}

QList<QPair<SourceTrack, QString>> SourceAnalysis::uncarriedTracks(const SourceInfo &source)
{
    QList<QPair<SourceTrack, QString>> uncarried;
    // Tracks are judged one by one, and only those with a reason are returned, in the source's
    // order.
    for (const SourceTrack &track : source.tracks) {
        QString reason;
        if (track.type == QLatin1String("video")) {
            // Only the one video track the analysis chose is cut; every other video track is
            // listed with that track's id.
            if (track.trackId != source.videoTrackId)
                reason = tr("only one video track is cut, track %1").arg(source.videoTrackId);
        } else if (track.type == QLatin1String("audio")) {
            // An audio track is carried only if the analysis produced an AudioTrack with the same
            // id.
            const bool known =
                std::any_of(source.audioTracks.cbegin(), source.audioTracks.cend(),
                            [&track](const AudioTrack &audio) { return audio.trackId == track.trackId; });
            if (!known)
                reason = tr("the analysis found no audio track %1 to cut").arg(track.trackId);
        } else if (track.type == QLatin1String("subtitles")) {
            if (!SubtitleTrack::isText(track.codecId) && !SubtitleTrack::isBitmap(track.codecId))
                reason = tr("subtitles of this kind cannot be cut by time");
        } else {
            // Any track type other than video, audio or subtitles is never carried.
            reason = tr("tracks of this kind cannot be cut");
        }
        if (!reason.isEmpty())
            uncarried << qMakePair(track, reason);
    }
    return uncarried;
}

QString SourceAnalysis::trackText(const SourceTrack &track)
{
    QString text = QStringLiteral("%1, %2").arg(track.type, track.codecId);
    if (!track.name.isEmpty())
        text += QStringLiteral(", \"%1\"").arg(track.name);
    return tr("track %1 (%2)").arg(track.trackId).arg(text);
}
