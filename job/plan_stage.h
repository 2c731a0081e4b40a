#pragma once

#include "cutting/cut_plan.h"
#include "job/job_stage.h"

struct Analysis;

// Turns the cuts into the plan: which groups are copied, which frames are re-encoded.
class PlanStage : public JobStage
{
    Q_OBJECT

public:
    PlanStage(JobServices &job, const Analysis &analysis, QObject *parent = nullptr);

    void run() override;
    double work() const override { return 0.1; }

    const CutPlan &plan() const { return m_plan; }
    // The cuts, or the room they need, were refused before any work.
    bool refused() const { return m_refused; }

private:
    const Analysis &m_analysis;
    CutPlan m_plan;
    bool m_refused = false;
};
