#pragma once

#include "common/source_info.h"
#include "job/dropped_track.h"
#include "job/job_stage.h"

#include <QList>

class FfmpegAudioCutter;
class MkvSplitCaller;
class MkvTimeExtractor;
class Task;
class TaskGroup;
struct Analysis;
struct CutPlan;

// One audio file the mux takes.
struct AudioOutput
{
    QString file;
    QList<AudioTrack> tracks; // the source tracks it holds, in its order
    // Written without the tracks' language, name, flags and tags: the mux gives them the source's.
    bool bare = false;
    QString timestamps; // its (only) track's output times; empty for none
};

// What the audio stage made: the cut tracks and those with nothing inside the kept times.
struct AudioCut
{
    QList<AudioOutput> outputs;
    QString firstFile; // mkvmerge's cut of the first audio track, for the log
    QList<DroppedTrack> droppedTracks;
};

// Cuts the audio tracks to the kept times: mkvmerge cuts each track it can split into a file of
// its own at packet bounds, and the mux puts every kept packet at its source time less the time
// removed before it; each lossless track it cannot split is cut sample-exactly by ffmpeg.
class AudioStage : public JobStage
{
    Q_OBJECT

public:
    AudioStage(JobServices &job, const Analysis &analysis, const CutPlan &plan, QObject *parent = nullptr);

    double work() const override;

    const AudioCut &cut() const { return m_cut; }

protected:
    void run() override;

private:
    // One tool call each, in this order: the split tracks copied and their packet times read, each
    // split track cut and its cut's packets counted, each lossless track cut.
    Task *copyStep();
    Task *sourceTimesStep();
    Task *splitStep(int index); // -1: the source's audio in one call
    Task *checkStep(int index);
    Task *losslessStep(int index);
    // Leaves out a track with nothing inside the kept times, with a warning that names it.
    void leaveOut(const AudioTrack &track, const QString &reason);

    const Analysis &m_analysis;
    const CutPlan &m_plan;
    MkvSplitCaller *m_splitter;
    MkvSplitCaller *m_copier;
    FfmpegAudioCutter *m_ffmpeg;
    MkvTimeExtractor *m_times;
    AudioCut m_cut;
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
