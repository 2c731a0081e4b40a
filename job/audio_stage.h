#pragma once

#include "job/job_stage.h"

class MkvSplitCaller;

// Cuts the audio tracks to the kept times with mkvmerge, into one file with continuous times.
class AudioStage : public JobStage
{
    Q_OBJECT

public:
    AudioStage(JobContext &context, QObject *parent = nullptr);

    void start() override;
    void abort() override;
    double work() const override;

private:
    void cutFinished(int state);

    MkvSplitCaller *m_splitter;
};
