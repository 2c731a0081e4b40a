#include "job/audio_stage.h"

#include "cutting/audio_packet_cut.h"
#include "job/job_context.h"
#include "runners/ffmpeg_audio_cutter.h"
#include "runners/mkv_split_caller.h"
#include "runners/mkv_tag_extractor.h"
#include "runners/mkv_time_extractor.h"

#include <QFile>
#include <QTimer>

#include <algorithm>

AudioStage::AudioStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("audio"), context, parent), m_splitter(new MkvSplitCaller(this)),
      m_copier(new MkvSplitCaller(this)), m_ffmpeg(new FfmpegAudioCutter(this)),
      m_tags(new MkvTagExtractor(this)), m_times(new MkvTimeExtractor(this))
{
    connect(m_copier, &ToolRunner::sendInfos, this, &AudioStage::information);
    connect(m_copier, &ToolRunner::finished, this, &AudioStage::copied);
    connect(m_times, &ToolRunner::sendInfos, this, &AudioStage::information);
    connect(m_times, &ToolRunner::finished, this, &AudioStage::timesExtracted);
    connect(m_tags, &ToolRunner::sendInfos, this, &AudioStage::information);
    connect(m_tags, &ToolRunner::finished, this, &AudioStage::tagsExtracted);
    connect(m_splitter, &ToolRunner::sendInfos, this, &AudioStage::information);
    connect(m_splitter, &ToolRunner::progress, this, [this](int percent) {
        const int cuts = m_losslessTracks.size() + qMax(1, int(m_splitTracks.size()));
        emit progressed((m_nextSplit + percent / 100.0) / cuts);
    });
    connect(m_splitter, &ToolRunner::finished, this, &AudioStage::cutFinished);
    connect(m_ffmpeg, &ToolRunner::sendInfos, this, &AudioStage::information);
    connect(m_ffmpeg, &ToolRunner::finished, this, &AudioStage::losslessFinished);
}

double AudioStage::work() const
{
    const SourceInfo &source = m_context.source();
    if (source.audioFormat.isEmpty() && source.audioTracks.isEmpty())
        return 0.1;
    return 1.0 + m_context.plan.keptFrames * 0.005 * qMax(1, int(source.audioTracks.size()));
}

void AudioStage::start()
{
    const SourceInfo &source = m_context.source();
    m_context.audio.clear();
    m_tagsXml.clear();
    if (source.audioFormat.isEmpty() && source.audioTracks.isEmpty()) {
        // mkvmerge refuses a cut without any track; a source without audio goes on without one.
        information(QLatin1Char(' ') + tr("no audio track, nothing to cut,.."));
        QTimer::singleShot(0, this, &AudioStage::succeed);
        return;
    }
    m_splitTracks.clear();
    m_losslessTracks.clear();
    m_nextLossless = 0;
    m_nextSplit = 0;
    m_checkingCut = false;
    for (const AudioTrack &track : source.audioTracks) {
        if (FfmpegAudioCutter::encoderOptions(track).isEmpty())
            m_splitTracks << track;
        else
            m_losslessTracks << track;
    }
    std::sort(m_splitTracks.begin(), m_splitTracks.end(),
              [](const AudioTrack &a, const AudioTrack &b) { return a.trackId < b.trackId; });
    // A source whose tracks the analysis did not list is cut whole by mkvmerge, as it always was.
    m_wholeSplit = m_splitTracks.isEmpty() && m_losslessTracks.isEmpty();
    if (m_wholeSplit) {
        QTimer::singleShot(0, this, &AudioStage::startNextSplit);
        return;
    }
    if (m_splitTracks.isEmpty()) {
        QTimer::singleShot(0, this, &AudioStage::startLossless);
        return;
    }
    // mkvmerge times every packet of a lace only as it reads it: an unlaced copy shows those times,
    // and cutting the copy at points between them keeps exactly the packets chosen.
    QList<int> ids;
    for (const AudioTrack &track : qAsConst(m_splitTracks))
        ids << track.trackId;
    information(tr("Copying the audio tracks to cut,.."));
    m_running = m_copier;
    m_copier->setAudioTracks(ids);
    m_copier->setKeepIntermediate(true);
    m_copier->copyAudio(m_context.settings.source, m_context.pathInFolder(QStringLiteral("audio_source.mka")),
                        m_context.folder);
}

void AudioStage::copied(int state)
{
    m_running = nullptr;
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    const QStringList written = m_copier->writtenFiles();
    if (state < 0 || written.size() != 1) {
        fail(tr("the audio tracks cannot be copied"));
        return;
    }
    m_copyFile = written.first();
    // The copy holds the tracks in the source's order, numbered from 0.
    QList<QPair<int, QString>> timeFiles;
    for (int i = 0; i < m_splitTracks.size(); ++i)
        timeFiles << qMakePair(
            i, m_context.pathInFolder(
                   QStringLiteral("audio_track%1_source_times.txt").arg(m_splitTracks.at(i).trackId)));
    m_running = m_times;
    m_times->extractTracks(m_copyFile, timeFiles);
}

void AudioStage::timesExtracted(int state)
{
    m_running = nullptr;
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    if (state < 0) {
        fail(tr("the audio packet times of the source cannot be read"));
        return;
    }
    if (m_checkingCut) {
        cutChecked();
        return;
    }
    startNextSplit();
}

void AudioStage::startNextSplit()
{
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    if (!m_wholeSplit && m_nextSplit >= m_splitTracks.size()) {
        startLossless();
        return;
    }
    information(tr("Calling audio cutter,.."));
    QString name = QStringLiteral("audio.mkv");
    QString input = m_context.settings.source;
    QStringList parts = m_context.plan.audioCuts;
    m_splitTimestamps.clear();
    if (!m_wholeSplit) {
        const int id = m_splitTracks.at(m_nextSplit).trackId;
        name = QStringLiteral("audio_track%1.mkv").arg(id);
        QFile file(m_context.pathInFolder(QStringLiteral("audio_track%1_source_times.txt").arg(id)));
        const QList<qint64> times =
            file.open(QIODevice::ReadOnly) ? AudioPacketCut::readTimestamps(file.readAll()) : QList<qint64>();
        const AudioPacketCut cut = AudioPacketCut::plan(times, m_context.plan.times);
        if (!cut.isEmpty()) {
            parts = cut.parts;
            m_keptPackets = cut.keptPackets;
            m_timedPackets = int(cut.outputTimesNs.size());
            m_splitTimestamps = m_context.pathInFolder(QStringLiteral("audio_track%1_times.txt").arg(id));
            QFile out(m_splitTimestamps);
            const QByteArray text = AudioPacketCut::timestampsText(cut.outputTimesNs);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size()) {
                fail(tr("Couldn't write %1").arg(m_splitTimestamps));
                return;
            }
        } else {
            // No packet of the track falls in the kept times: mkvmerge cuts it as it would.
            information(QLatin1Char(' ') + tr("track %1 has no packet in the kept times").arg(id));
        }
        m_splitter->setAudioTracks({m_nextSplit});
        input = m_copyFile;
    } else {
        m_splitter->setAudioTracks({});
    }
    const QString output = m_context.pathInFolder(name);
    if (m_nextSplit == 0)
        m_context.audioFile = MkvSplitCaller::audioCutFile(output, m_context.folder);
    m_splitter->setKeepIntermediate(true);
    m_running = m_splitter;
    m_splitter->split(input, output, parts, m_context.folder, true);
}

void AudioStage::abort()
{
    abortRunning(m_running);
}

void AudioStage::cutFinished(int state)
{
    m_running = nullptr;
    information(tr("mkvAudioCut finished,.."));
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    if (state < 0) {
        fail(tr("mkv split caller failed"));
        return;
    }
    const QStringList files = m_splitter->writtenFiles();
    if (!m_wholeSplit && files.size() != 1) {
        fail(tr("the audio cut of track %1 wrote %2 files")
                 .arg(m_splitTracks.at(m_nextSplit).trackId)
                 .arg(files.size()));
        return;
    }
    for (const QString &file : files) {
        AudioOutput output;
        output.file = file;
        output.tracks = m_wholeSplit ? m_splitTracks : QList<AudioTrack>{m_splitTracks.at(m_nextSplit)};
        output.timestamps = m_splitTimestamps;
        m_context.audio << output;
    }
    if (m_wholeSplit) {
        startLossless();
        return;
    }
    if (m_splitTimestamps.isEmpty()) {
        ++m_nextSplit;
        startNextSplit();
        return;
    }
    // The times file fits the cut only if mkvmerge kept the packets planned.
    m_checkingCut = true;
    m_running = m_times;
    m_times->extractTracks(files.first(), {qMakePair(0, m_splitTimestamps + QLatin1String(".cut"))});
}

void AudioStage::cutChecked()
{
    m_checkingCut = false;
    QFile file(m_splitTimestamps + QLatin1String(".cut"));
    // mkvextract ends the list with where the last packet ends.
    const int packets =
        file.open(QIODevice::ReadOnly) ? int(AudioPacketCut::readTimestamps(file.readAll()).size()) - 1 : -1;
    if (packets < m_keptPackets || packets > m_timedPackets) {
        fail(tr("the audio cut of track %1 holds %2 packets, not the %3 planned")
                 .arg(m_splitTracks.at(m_nextSplit).trackId)
                 .arg(packets)
                 .arg(m_keptPackets));
        return;
    }
    ++m_nextSplit;
    startNextSplit();
}

void AudioStage::startLossless()
{
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    if (m_losslessTracks.isEmpty()) {
        startNextLossless();
        return;
    }
    // ffmpeg's files carry no tags: the tracks get the source's own in the mux. The video's
    // extraction, running beside this stage, reads them too, but when is up to it: they are read
    // here into a file of their own.
    m_running = m_tags;
    m_tags->extract(m_context.settings.source,
                    m_context.pathInFolder(QStringLiteral("audio_source_tags.xml")));
}

void AudioStage::tagsExtracted(int state)
{
    m_running = nullptr;
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    if (state < 0) {
        fail(tr("the tags of the source cannot be read"));
        return;
    }
    // A source without tags leaves no file.
    QFile file(m_context.pathInFolder(QStringLiteral("audio_source_tags.xml")));
    if (file.open(QIODevice::ReadOnly))
        m_tagsXml = MkvTagExtractor::readWritten(file);
    startNextLossless();
}

void AudioStage::startNextLossless()
{
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    if (m_nextLossless >= m_losslessTracks.size()) {
        report();
        succeed();
        return;
    }
    const AudioTrack &track = m_losslessTracks.at(m_nextLossless);
    QList<FfmpegAudioCutter::TimeRangeNs> ranges;
    for (const TimeRange &range : qAsConst(m_context.plan.times))
        ranges << qMakePair(range.start.nanoseconds(), range.end.nanoseconds());
    const QString output = m_context.pathInFolder(QStringLiteral("audio_track%1.mka").arg(track.trackId));
    information(
        tr("Cutting lossless audio track %1 (%2) sample by sample,..").arg(track.trackId).arg(track.codecId));
    m_running = m_ffmpeg;
    m_ffmpeg->cut(m_context.settings.source, track, ranges, output);
}

void AudioStage::losslessFinished(int state)
{
    m_running = nullptr;
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    const AudioTrack &track = m_losslessTracks.at(m_nextLossless);
    if (state < 0) {
        fail(tr("the audio cut of track %1 failed").arg(track.trackId));
        return;
    }
    AudioOutput output;
    output.file = m_context.pathInFolder(QStringLiteral("audio_track%1.mka").arg(track.trackId));
    output.tracks = {track};
    output.bare = true;
    QString tagsFile;
    const QByteArray tags = MkvTagExtractor::trackTags(m_tagsXml, track.uid);
    if (!tags.isEmpty() && !track.uid.isEmpty()) {
        tagsFile = m_context.pathInFolder(QStringLiteral("audio_track%1_tags.xml").arg(track.trackId));
        QFile file(tagsFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(tags) != tags.size()) {
            fail(tr("Couldn't write %1").arg(tagsFile));
            return;
        }
    }
    output.tagsFile = tagsFile;
    m_context.audio << output;
    ++m_nextLossless;
    const int splits = qMax(1, int(m_splitTracks.size()));
    emit progressed(double(m_nextLossless + splits) / (m_losslessTracks.size() + splits));
    startNextLossless();
}

void AudioStage::report()
{
    information(QLatin1Char(' ') + tr("audio splitter created the following files:"));
    for (int i = 0; i < m_context.audio.size(); ++i)
        information(QLatin1String("  ") +
                    tr("%1: %2").arg(QString::number(i + 1), m_context.audio.at(i).file));
}
