#pragma once

#include "job/job_stage.h"

#include <QList>

class MkvSplitCaller;
class Task;
class TaskGroup;
struct Analysis;
struct CutPlan;

// What the split made of one plan piece.
struct SplitPiece
{
    QString splitFile;     // the file that holds the piece (an edge may share it with a head)
    QString segmentScript; // an edge's frame-server script
};

// Splits the video at the plan's key frames into one file per piece and writes the frame-server
// script of every piece to re-encode. Pieces whose ranges overlap (edges of open GOPs) come from
// further splits.
class SplitStage : public JobStage
{
    Q_OBJECT

public:
    SplitStage(JobServices &job, const Analysis &analysis, const CutPlan &plan, QObject *parent = nullptr);

    void run() override;
    double work() const override;

    // One per plan piece, in the plan's order.
    const QList<SplitPiece> &pieces() const { return m_pieces; }

private:
    // One mkvmerge call for the pass's pieces; every pass is as much work as the others.
    Task *passStep(int pass);
    StageResult passSplit(int pass);
    StageResult writeSegmentScripts();

    const Analysis &m_analysis;
    const CutPlan &m_plan;
    MkvSplitCaller *m_splitter;
    QList<SplitPiece> m_pieces;
    QList<QList<int>> m_passes; // piece indices of each split
};
