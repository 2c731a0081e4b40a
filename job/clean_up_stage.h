#pragma once

#include "job/job_stage.h"

#include <functional>

// Removes the job's folder with every intermediate file, unless they are to be kept.
class CleanUpStage : public JobStage
{
    Q_OBJECT

public:
    CleanUpStage(JobServices &job, std::function<void()> cleanUp, QObject *parent = nullptr);

    void run() override;
    double work() const override { return 0.1; }

private:
    std::function<void()> m_cleanUp;
};
