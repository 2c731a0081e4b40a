#pragma once

#include "common/subtitle_track.h"
#include "job/dropped_track.h"
#include "job/job_stage.h"

#include <QList>

class MkvChapterExtractor;
class MkvSplitCaller;
class MkvSubtitleExtractor;
class MkvTimeExtractor;
class SubtitleCutter;
class Task;
class TaskGroup;
class ToolRunner;
struct Analysis;
struct CutPlan;

// One cut subtitle track the mux takes.
struct SubtitleOutput
{
    QString file;
    SubtitleTrack track;
    QString timestamps; // the packets' output times (bitmap tracks), or empty
};

// What the subtitle stage made: the cut tracks, the cut chapters and the tracks with nothing
// inside the kept times.
struct SubtitleCut
{
    QList<SubtitleOutput> outputs;
    QString chaptersFile; // the source's chapters cut to the kept times; empty for none
    QList<DroppedTrack> droppedTracks;
};

// Extracts the chapters and the text subtitle tracks and cuts them to the kept times; cuts the
// bitmap tracks (PGS, VobSub) by their packets' times with mkvmerge. Other kinds were refused, or
// left out as asked, before any work.
class SubtitleStage : public JobStage
{
    Q_OBJECT

public:
    SubtitleStage(JobServices &job, const Analysis &analysis, const CutPlan &plan, QObject *parent = nullptr);

    void run() override;
    double work() const override { return 0.5; }

    const SubtitleCut &cut() const { return m_cut; }

    // A track this stage cuts by time: SRT, ASS or SSA.
    static bool isTextTrack(const SubtitleTrack &track);

private:
    // One tool call each: the chapters, the text tracks' extraction, each bitmap track's cut and the
    // count of its pictures; the text tracks are cut in process.
    Task *chaptersStep();
    StageResult chaptersExtracted(int state);
    Task *textStep(const QList<SubtitleTrack> &tracks);
    StageResult cutText();
    Task *bitmapStep(const SubtitleTrack &track);
    Task *bitmapCheckStep(const SubtitleTrack &track);

    const Analysis &m_analysis;
    const CutPlan &m_plan;
    SubtitleCut m_cut;
    MkvSubtitleExtractor *m_extractor;
    SubtitleCutter *m_cutter;
    MkvSplitCaller *m_splitter;
    MkvTimeExtractor *m_times;
    QStringList m_extractedFiles;           // the text tracks as extracted
    QList<SubtitleTrack> m_extractedTracks; // same order
    int m_plannedPackets = 0;
    QString m_bitmapFile;
    QString m_bitmapTimestamps;
    MkvChapterExtractor *m_chapterExtractor;
};
