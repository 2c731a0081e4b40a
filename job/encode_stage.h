#pragma once

#include "job/job_stage.h"

class X264Caller;

// Re-encodes the kept frames of every edge piece with x264 through the frame server, one
// piece after the other.
class EncodeStage : public JobStage
{
    Q_OBJECT

public:
    EncodeStage(JobContext &context, QObject *parent = nullptr);

    void start() override;
    void abort() override;
    double work() const override;

private:
    void encodeNext();
    void encoded(int state);
    void report(int percent);

    X264Caller *m_x264;
    QList<int> m_pending; // piece indices still to encode
    int m_current = -1;
    int m_framesDone = 0;
    int m_framesTotal = 0;
};
