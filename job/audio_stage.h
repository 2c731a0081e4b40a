#pragma once

#include "common/source_info.h"
#include "job/job_stage.h"

class FfmpegAudioCutter;
class MkvSplitCaller;
class MkvTagExtractor;
class ToolRunner;

// Cuts the audio tracks to the kept times: mkvmerge cuts what it can split into one file with
// continuous times (at its audio frames); each lossless track it cannot split is cut sample-exactly
// by ffmpeg into a file of its own.
class AudioStage : public JobStage
{
    Q_OBJECT

public:
    AudioStage(JobContext &context, QObject *parent = nullptr);

    void start() override;
    void abort() override;
    double work() const override;

private:
    void cutFinished(int state);
    void startLossless();
    void tagsExtracted(int state);
    void startNextLossless();
    void losslessFinished(int state);
    void report();

    MkvSplitCaller *m_splitter;
    FfmpegAudioCutter *m_ffmpeg;
    MkvTagExtractor *m_tags;
    QByteArray m_tagsXml; // the source's tags, read for the tracks ffmpeg cuts
    ToolRunner *m_running = nullptr;
    QList<AudioTrack> m_splitTracks;
    QList<AudioTrack> m_losslessTracks;
    int m_nextLossless = 0;
};
