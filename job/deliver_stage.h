#pragma once

#include "job/job_stage.h"
#include "job/output_delivery.h"

#include <atomic>
#include <thread>

// Moves the finished file from the job's folder to the output name, never over another file.
// Across file systems the copy runs on a thread of its own, so that an abort stops it: the
// partial copy goes and the stage ends aborted. Once the output is in place the job has
// delivered it, and an abort no longer undoes that (delivered()).
class DeliverStage : public JobStage
{
    Q_OBJECT

public:
    DeliverStage(JobServices &job, const QString &muxedFile, QObject *parent = nullptr);
    ~DeliverStage() override;

    void run() override;
    void stop() override;
    double work() const override { return 0.1; }

    // The output is in place: the job has done its work, and an abort comes too late.
    bool delivered() const { return m_delivered; }

private:
    void delivered(Delivery result, const QString &error);

    const QString &m_muxedFile;
    bool m_delivered = false;
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
};
