#pragma once

#include "common/source_info.h"
#include "job/job_stage.h"

class FfmpegAudioCutter;
class MkvSplitCaller;
class MkvTagExtractor;
class MkvTimeExtractor;
class Task;
class TaskGroup;

// Cuts the audio tracks to the kept times: mkvmerge cuts each track it can split into a file of
// its own at packet bounds, and the mux puts every kept packet at its source time less the time
// removed before it; each lossless track it cannot split is cut sample-exactly by ffmpeg.
class AudioStage : public JobStage
{
    Q_OBJECT

public:
    AudioStage(JobContext &context, QObject *parent = nullptr);

    double work() const override;

protected:
    void run() override;

private:
    // One tool call each, in this order: the split tracks copied and their packet times read, each
    // split track cut and its cut's packets counted, the source's tags read, each lossless track cut.
    Task *copyStep();
    Task *sourceTimesStep();
    Task *splitStep(int index); // -1: the source's audio in one call
    Task *checkStep(int index);
    Task *tagsStep();
    Task *losslessStep(int index);

    MkvSplitCaller *m_splitter;
    MkvSplitCaller *m_copier;
    FfmpegAudioCutter *m_ffmpeg;
    MkvTagExtractor *m_tags;
    MkvTimeExtractor *m_times;
    QByteArray m_tagsXml; // the source's tags, read for the tracks ffmpeg cuts
    QList<AudioTrack> m_splitTracks;
    QList<AudioTrack> m_losslessTracks;
    QString m_copyFile; // the split tracks, one packet per block: what they are cut from
    // What the cut of a split track must hold.
    struct PlannedCut
    {
        QString file;         // the cut mkvmerge wrote
        QString timestamps;   // its output times; empty for none
        int keptPackets = 0;  // the packets it must hold, at least
        int timedPackets = 0; // and at most
    };
    QList<PlannedCut> m_cuts; // by split track
};
