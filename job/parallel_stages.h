#pragma once

#include "job/job_stage.h"

#include <QList>

#include <optional>

class StageSequence;

// Lanes of stages that run side by side, each lane one stage after the other: stages that need
// nothing of each other keep both processors busy while one of them waits on a single-threaded
// tool. Ends when every lane has ended; the first lane that fails or is aborted stops the others,
// and its result is the group's. The first lane is the main one: its stage is the one the job
// shows as running.
class ParallelStages : public JobStage
{
    Q_OBJECT

public:
    ParallelStages(const QList<QList<JobStage *>> &lanes, JobContext &context, QObject *parent = nullptr);

    void start() override;
    void abort() override;
    // The longest lane's.
    double work() const override;
    bool announcesStages() const override { return true; }
    QString runningStage() const override;

private:
    void laneProgressed();
    void laneFinished(const StageResult &result);

    struct Lane
    {
        StageSequence *sequence = nullptr;
        QList<JobStage *> stages;
        double work = 0.0; // at the group's start
        bool running = false;
    };
    QList<Lane> m_lanes;
    std::optional<StageResult> m_ending; // the first lane's that did not succeed
    bool m_warnings = false;
};
