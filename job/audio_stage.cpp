#include "job/audio_stage.h"

#include "job/job_context.h"
#include "runners/ffmpeg_audio_cutter.h"
#include "runners/mkv_split_caller.h"
#include "runners/mkv_tag_extractor.h"

#include <QFile>
#include <QTimer>

AudioStage::AudioStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("audio"), context, parent), m_splitter(new MkvSplitCaller(this)),
      m_ffmpeg(new FfmpegAudioCutter(this)), m_tags(new MkvTagExtractor(this))
{
    connect(m_tags, &ToolRunner::sendInfos, this, &AudioStage::information);
    connect(m_tags, &ToolRunner::finished, this, &AudioStage::tagsExtracted);
    connect(m_splitter, &ToolRunner::sendInfos, this, &AudioStage::information);
    connect(m_splitter, &ToolRunner::progress, this, [this](int percent) {
        const int cuts = m_losslessTracks.size() + 1;
        emit progressed(percent / 100.0 / cuts);
    });
    connect(m_splitter, &ToolRunner::finished, this, &AudioStage::cutFinished);
    connect(m_ffmpeg, &ToolRunner::sendInfos, this, &AudioStage::information);
    connect(m_ffmpeg, &ToolRunner::finished, this, &AudioStage::losslessFinished);
}

double AudioStage::work() const
{
    const SourceInfo &source = m_context.source;
    if (source.audioFormat.isEmpty() && source.audioTracks.isEmpty())
        return 0.1;
    return 1.0 + m_context.plan.keptFrames * 0.005 * qMax(1, int(source.audioTracks.size()));
}

void AudioStage::start()
{
    const SourceInfo &source = m_context.source;
    JobFiles &files = m_context.files;
    files.audioSplitFiles.clear();
    files.audioSplitTracks.clear();
    files.audioSplitBare.clear();
    files.audioSplitTags.clear();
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
    for (const AudioTrack &track : source.audioTracks) {
        if (FfmpegAudioCutter::encoderOptions(track).isEmpty())
            m_splitTracks << track;
        else
            m_losslessTracks << track;
    }
    // A source whose tracks the analysis did not list is cut whole by mkvmerge, as it always was.
    if (!m_splitTracks.isEmpty() || m_losslessTracks.isEmpty()) {
        information(tr("Calling audio cutter,.."));
        const QString output = m_context.pathInFolder(QStringLiteral("audio.mkv"));
        m_context.files.audioFile = MkvSplitCaller::audioCutFile(output, m_context.folder);
        QList<int> ids;
        if (!m_losslessTracks.isEmpty()) {
            for (const AudioTrack &track : qAsConst(m_splitTracks))
                ids << track.trackId;
        }
        m_splitter->setAudioTracks(ids);
        m_splitter->setKeepIntermediate(true);
        m_running = m_splitter;
        m_splitter->split(m_context.settings.source, output, m_context.plan.audioCuts, m_context.folder,
                          true);
        return;
    }
    QTimer::singleShot(0, this, &AudioStage::startLossless);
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
    for (const QString &file : files) {
        m_context.files.audioSplitFiles << file;
        m_context.files.audioSplitTracks << m_splitTracks;
        m_context.files.audioSplitBare << false;
        m_context.files.audioSplitTags << QString();
    }
    startLossless();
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
    // ffmpeg's files carry no tags: the tracks get the source's own in the mux.
    if (m_context.sourceTags) {
        m_tagsXml = *m_context.sourceTags;
        startNextLossless();
        return;
    }
    m_running = m_tags;
    m_tags->extract(m_context.settings.source, m_context.pathInFolder(QStringLiteral("source_tags.xml")));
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
    QFile file(m_context.pathInFolder(QStringLiteral("source_tags.xml")));
    if (file.open(QIODevice::ReadOnly))
        m_tagsXml = file.readAll();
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
        ranges << qMakePair(range.start.num * 1000000000LL / range.start.den,
                            range.end.num * 1000000000LL / range.end.den);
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
    m_context.files.audioSplitFiles << m_context.pathInFolder(
        QStringLiteral("audio_track%1.mka").arg(track.trackId));
    m_context.files.audioSplitTracks << QList<AudioTrack>{track};
    m_context.files.audioSplitBare << true;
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
    m_context.files.audioSplitTags << tagsFile;
    ++m_nextLossless;
    emit progressed(double(m_nextLossless + (m_splitTracks.isEmpty() ? 0 : 1)) /
                    (m_losslessTracks.size() + 1));
    startNextLossless();
}

void AudioStage::report()
{
    const QStringList &files = m_context.files.audioSplitFiles;
    information(QLatin1Char(' ') + tr("audio splitter created the following files:"));
    for (int i = 0; i < files.size(); ++i)
        information(QLatin1String("  ") + tr("%1: %2").arg(QString::number(i + 1), files.at(i)));
}
