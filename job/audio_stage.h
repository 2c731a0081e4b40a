#pragma once

#include "common/source_info.h"
#include "job/job_stage.h"

class FfmpegAudioCutter;
class MkvSplitCaller;
class MkvTagExtractor;
class MkvTimeExtractor;
class ToolRunner;

// Cuts the audio tracks to the kept times: mkvmerge cuts each track it can split into a file of
// its own at packet bounds, and the mux puts every kept packet at its source time less the time
// removed before it; each lossless track it cannot split is cut sample-exactly by ffmpeg.
class AudioStage : public JobStage
{
    Q_OBJECT

public:
    AudioStage(JobContext &context, QObject *parent = nullptr);

    void start() override;
    void abort() override;
    double work() const override;

private:
    void copied(int state);
    void timesExtracted(int state);
    void startNextSplit();
    void cutChecked();
    void cutFinished(int state);
    void startLossless();
    void tagsExtracted(int state);
    void startNextLossless();
    void losslessFinished(int state);
    void report();

    MkvSplitCaller *m_splitter;
    MkvSplitCaller *m_copier;
    FfmpegAudioCutter *m_ffmpeg;
    MkvTagExtractor *m_tags;
    MkvTimeExtractor *m_times;
    QByteArray m_tagsXml; // the source's tags, read for the tracks ffmpeg cuts
    ToolRunner *m_running = nullptr;
    QList<AudioTrack> m_splitTracks;
    QList<AudioTrack> m_losslessTracks;
    int m_nextLossless = 0;
    int m_nextSplit = 0;
    bool m_wholeSplit = false;  // the tracks are unknown: mkvmerge cuts the source's audio in one call
    QString m_copyFile;         // the split tracks, one packet per block: what they are cut from
    QString m_splitTimestamps;  // the output times of the track being split; empty for none
    int m_keptPackets = 0;      // the packets its cut must hold, at least
    int m_timedPackets = 0;     // and at most
    bool m_checkingCut = false; // the packet times being read are those of the cut, not of the copy
};
