#pragma once

#include "job/job_stage.h"

// Moves the finished file from the job's folder to the output name, never over another file.
class DeliverStage : public JobStage
{
    Q_OBJECT

public:
    DeliverStage(JobContext &context, QObject *parent = nullptr);

    void start() override;
    double work() const override { return 0.1; }
};
