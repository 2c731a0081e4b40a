#pragma once

#include "job/job_stage.h"

class SourceAnalysis;
class Task;
class TaskGroup;

// Finds out what the source holds (unless the window analysed it already) and refuses what the
// job cannot cut right before any work: a video that is not H.264 in a form the edges can be
// encoded in, or cuts outside the video.
class AnalyseStage : public JobStage
{
    Q_OBJECT

public:
    AnalyseStage(JobContext &context, QObject *parent = nullptr);

    void run() override;
    double work() const override;

private:
    // The source's analysis, or the window's when it has one.
    Task *analysisStep();
    StageResult check();
    StageResult refuse(const QString &reason);

    SourceAnalysis *m_analysis;
};
