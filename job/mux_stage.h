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

    void run() override;
    void stop() override;
    double work() const override;

private:
    void merged(int state);
    // Writes the output frames' times for the mux when the default duration would time them
    // otherwise; path gets the file, or stays empty when none is needed. False when it cannot be written.
    bool writeVideoTimestamps(QString *path, qint64 *videoStartNs) const;
    QString trackOrder() const;

    MkvMerger *m_merger;
};
