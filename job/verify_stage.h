#pragma once

#include "job/job_stage.h"

class OutputVerifier;
struct VerifyReport;

// Checks the finished file against the plan and the source before it is delivered: the frame
// set with its times, the pictures at every join and through every edge, audio and subtitles.
// A file that fails is not delivered.
class VerifyStage : public JobStage
{
    Q_OBJECT

public:
    VerifyStage(JobContext &context, QObject *parent = nullptr);

    void run() override;
    void stop() override;
    double work() const override;

private:
    void verified(const VerifyReport &report);

    OutputVerifier *m_verifier;
};
