#pragma once

#include "job/job_stage.h"

class SourceAnalysis;

// Finds out what the source holds (unless the window analysed it already) and refuses what the
// job cannot cut right before any work: a video that is not H.264 in a form the edges can be
// encoded in, or cuts outside the video.
class AnalyseStage : public JobStage
{
    Q_OBJECT

public:
    AnalyseStage(JobContext &context, QObject *parent = nullptr);

    void run() override;
    void stop() override;
    double work() const override;

private:
    void analysed(const StageResult &result);
    void check();
    void refuse(const QString &reason);

    SourceAnalysis *m_analysis;
};
