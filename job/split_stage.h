#pragma once

#include "job/job_stage.h"

#include <QList>

class MkvSplitCaller;
class Task;
class TaskGroup;

// Splits the video at the plan's key frames into one file per piece and writes the frame-server
// script of every piece to re-encode. Pieces whose ranges overlap (edges of open GOPs) come from
// further splits.
class SplitStage : public JobStage
{
    Q_OBJECT

public:
    SplitStage(JobContext &context, QObject *parent = nullptr);

    void run() override;
    double work() const override;

private:
    // One mkvmerge call for the pass's pieces; every pass is as much work as the others.
    Task *passStep(int pass);
    StageResult passSplit(int pass);
    StageResult writeSegmentScripts();

    MkvSplitCaller *m_splitter;
    QList<QList<int>> m_passes; // piece indices of each split
};
