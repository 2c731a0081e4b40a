#pragma once

#include "job/job_stage.h"

// Turns the cuts into the plan: which groups are copied, which frames are re-encoded.
class PlanStage : public JobStage
{
    Q_OBJECT

public:
    PlanStage(JobContext &context, QObject *parent = nullptr);

    void run() override;
    double work() const override { return 0.1; }
};
