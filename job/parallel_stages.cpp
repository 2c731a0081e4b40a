/*
 * Runs lanes of stages side by side, each lane a StageSequence, and folds their progress and their
 * ends into this one stage. start() fixes each lane's weight and starts every sequence.
 * laneProgressed() combines the lanes' fractions by those weights. laneFinished() marks a lane
 * done, keeps the first non-success, aborts the rest and finishes only when no lane still runs.
 */
#include "job/parallel_stages.h"

#include "job/job_context.h"
#include "job/stage_sequence.h"

#include <algorithm>

namespace {

double laneWork(const QList<JobStage *> &stages)
{
    double work = 0.0;
    for (const JobStage *stage : stages)
        work += std::max(0.0, stage->work());
    return work;
}

} // namespace

ParallelStages::ParallelStages(const QList<QList<JobStage *>> &lanes, JobContext &context, QObject *parent)
    : JobStage(lanes.value(0).value(0) ? lanes.first().first()->name() : QString(), context, parent)
{
    for (const QList<JobStage *> &stages : lanes) {
        Lane lane;
        lane.stages = stages;
        lane.sequence = new StageSequence(this);
        lane.sequence->setStages(stages);
        // Every lane's sequence gets the same gate, the context's sourceChange().
        lane.sequence->setGate([&context] { return context.sourceChange(); });
        connect(lane.sequence, &StageSequence::stageStarted, this, &JobStage::stageStarted);
        connect(lane.sequence, &StageSequence::progress, this, &ParallelStages::laneProgressed);
        connect(lane.sequence, &StageSequence::finished, this, &ParallelStages::laneFinished);
        m_lanes << lane;
    }
}

double ParallelStages::work() const
{
    double longest = 0.0;
    for (const Lane &lane : m_lanes)
        longest = std::max(longest, laneWork(lane.stages));
    // Lanes run side by side, so the group takes as long as its longest lane: lanes of 6 and 2
    // give 6.
    return longest;
}

QString ParallelStages::runningStage() const
{
    if (m_lanes.isEmpty())
        return name();
    const QString current = m_lanes.first().sequence->currentStage();
    return current.isEmpty() ? name() : current;
}

void ParallelStages::start()
{
    // Cleared so that a restarted group does not keep an earlier end or warning.
    m_ending.reset();
    m_warnings = false;
    for (Lane &lane : m_lanes) {
        // Work is taken once, here, so the weights do not shift while stages run.
        lane.work = laneWork(lane.stages);
        lane.running = true;
    }
    if (m_lanes.isEmpty()) {
        succeed();
        return;
    }
    for (Lane &lane : m_lanes)
        lane.sequence->start();
}

void ParallelStages::abort()
{
    setAborting();
    bool running = false;
    for (Lane &lane : m_lanes) {
        if (lane.running) {
            running = true;
            lane.sequence->abort();
        }
    }
    // No lane was running, so no lane will report an end, and the group ends now.
    if (!running)
        finish(StageResult::aborted());
}

void ParallelStages::laneProgressed()
{
    // Each lane's share by its work, so that the whole only grows.
    double total = 0.0;
    double done = 0.0;
    for (const Lane &lane : qAsConst(m_lanes)) {
        total += lane.work;
        // Lanes of work 6 and 2 at fractions 0.5 and 1 give (3 + 2) / 8 = 0.625.
        done += lane.work * lane.sequence->fraction();
    }
    if (total > 0.0)
        emit progressed(done / total);
}

void ParallelStages::laneFinished(const StageResult &result)
{
    auto lane = std::find_if(m_lanes.begin(), m_lanes.end(),
                             [this](const Lane &candidate) { return candidate.sequence == sender(); });
    // sender() picks the lane; an end from a lane already ended is ignored.
    if (lane == m_lanes.end() || !lane->running)
        return;
    lane->running = false;
    m_warnings = m_warnings || result.status == StageResult::Status::Warnings;
    // Only the first failure or abort is kept; the lanes aborted here end too, but their results
    // never replace it.
    if (!result.succeeded() && !m_ending) {
        m_ending = result;
        for (Lane &other : m_lanes) {
            if (other.running)
                other.sequence->abort();
        }
    }
    // The group ends only after every lane has reported.
    if (std::any_of(m_lanes.cbegin(), m_lanes.cend(), [](const Lane &other) { return other.running; }))
        return;
    if (m_ending)
        finish(*m_ending);
    else
        finish(m_warnings ? StageResult::withWarnings() : StageResult::ok());
}
