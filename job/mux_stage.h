#pragma once

#include "job/job_stage.h"

class MkvMerger;

// Joins the copied and re-encoded video pieces, the cut audio and the cut subtitles into the
// finished file, inside the job's folder.
class MuxStage : public JobStage
{
    Q_OBJECT

public:
    MuxStage(JobContext &context, QObject *parent = nullptr);

    void start() override;
    void abort() override;
    double work() const override;

private:
    void merged(int state);

    MkvMerger *m_merger;
};
