/*
 * Runs a list of JobStage objects in turn, each starting only after the previous one's done()
 * arrives and a queued call returns from the event loop. start() resets the state and calls
 * startStage(0). Each startStage() recomputes the shares of the progress left, asks the gate,
 * wires the stage's signals and starts it. stageDone() either ends the sequence with the failure,
 * or adds the stage's share to m_base and queues the next index. A stage's progress is scaled into
 * its share and passed through report(), which lets out only rising per mille values.
 */
#include "job/stage_sequence.h"

#include "job/job_stage.h"

#include <algorithm>
#include <cmath>

StageSequence::StageSequence(QObject *parent) : QObject(parent)
{
    static const int registered = qRegisterMetaType<StageResult>();
    Q_UNUSED(registered)
}

QString StageSequence::currentStage() const
{
    if (m_stages.isEmpty() || m_current < 0)
        return QString();
    // After the last stage m_current equals the stage count, so the index is clamped; the last
    // stage is still named once the sequence has ended.
    return m_stages.at(std::min(m_current, int(m_stages.size()) - 1))->runningStage();
}

void StageSequence::start()
{
    m_running = true;
    m_warnings = false;
    m_abortRequested = false;
    m_base = 0.0;
    m_fraction = -1.0;
    startStage(0);
}

void StageSequence::abort()
{
    if (!m_running)
        return;
    // Between two stages nothing runs: the next one is not started.
    m_abortRequested = true;
    if (m_current >= 0 && m_current < m_stages.size())
        m_stages.at(m_current)->abort();
}

void StageSequence::startStage(int index)
{
    // An abort asked for while the previous stage was ending is honoured here, before anything
    // else starts.
    if (m_abortRequested) {
        m_running = false;
        emit finished(StageResult::aborted());
        return;
    }
    m_current = index;
    if (index >= m_stages.size()) {
        m_running = false;
        report(1.0);
        emit finished(m_warnings ? StageResult::withWarnings() : StageResult::ok());
        return;
    }
    // Shares of what is left, by the work the stages left expect now.
    double total = 0.0;
    QList<double> works;
    for (int i = index; i < m_stages.size(); ++i) {
        works << std::max(0.0, m_stages.at(i)->work());
        total += works.last();
    }
    // Example: with m_base 0.4 and stages left expecting 1 and 3, total is 4 and the shares are
    // 0.6·1/4 = 0.15 and 0.6·3/4 = 0.45; when all work is zero, every share is 0.
    m_shares.clear();
    for (const double work : qAsConst(works))
        m_shares << (total > 0.0 ? (1.0 - m_base) * work / total : 0.0);

    JobStage *stage = m_stages.at(index);
    if (const QString reason = m_gate ? m_gate() : QString(); !reason.isEmpty()) {
        m_running = false;
        emit finished(StageResult{StageResult::Status::Failed, reason, stage->name()});
        return;
    }
    // UniqueConnection keeps a restarted sequence from wiring the same stage twice.
    connect(stage, &JobStage::progressed, this, &StageSequence::stageProgressed, Qt::UniqueConnection);
    connect(stage, &JobStage::done, this, &StageSequence::stageDone, Qt::UniqueConnection);
    connect(stage, &JobStage::stageStarted, this, &StageSequence::stageStarted, Qt::UniqueConnection);
    if (!stage->announcesStages())
        emit stageStarted(stage->name());
    report(m_base);
    stage->start();
}

void StageSequence::stageProgressed(double fraction)
{
    // Signals from a stage other than the current one, such as a late one from a stage already
    // done, are dropped.
    if (sender() != m_stages.value(m_current) || m_shares.isEmpty())
        return;
    report(m_base + m_shares.first() * std::clamp(fraction, 0.0, 1.0));
}

void StageSequence::stageDone(const StageResult &result)
{
    if (sender() != m_stages.value(m_current))
        return;
    if (!result.succeeded()) {
        m_running = false;
        StageResult ending = result;
        if (ending.stage.isEmpty())
            ending.stage = m_stages.at(m_current)->runningStage();
        emit finished(ending);
        return;
    }
    m_warnings = m_warnings || result.status == StageResult::Status::Warnings;
    m_base = m_shares.isEmpty() ? m_base : std::min(1.0, m_base + m_shares.first());
    // The next stage starts from the event loop, so that a stage's done() never nests the next start.
    const int next = m_current + 1;
    QMetaObject::invokeMethod(
        this, [this, next] { startStage(next); }, Qt::QueuedConnection);
}

void StageSequence::report(double fraction)
{
    // Whole per mille steps are enough for any bar, and keep the signal rate low.
    const double rounded = std::floor(fraction * 1000.0) / 1000.0;
    // Example: 0.12345 becomes 0.123, and a later 0.1239 also rounds to 0.123, so it is not sent.
    if (m_fraction >= 0.0 && rounded <= m_fraction)
        return;
    m_fraction = rounded;
    emit progress(m_fraction, currentStage());
}
