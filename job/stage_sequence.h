#pragma once

#include "job/stage_result.h"

#include <QList>
#include <QObject>

#include <algorithm>
#include <functional>

class JobStage;

// Runs stages one after the other and stops at the first that fails or is aborted. The job's
// progress is weighted by each stage's work, asked anew for the stages left whenever one ends
// (the plan changes what the later ones cost); it only ever grows.
class StageSequence : public QObject
{
    Q_OBJECT

public:
    explicit StageSequence(QObject *parent = nullptr);

    // Stages run in the order given; the sequence does not own them.
    void setStages(const QList<JobStage *> &stages) { m_stages = stages; }
    // Asked before each stage starts: a reason stops the sequence there, as that stage's failure.
    void setGate(std::function<QString()> gate) { m_gate = std::move(gate); }
    void start();
    void abort();
    bool isRunning() const { return m_running; }
    QString currentStage() const;
    double fraction() const { return std::max(0.0, m_fraction); }

signals:
    void stageStarted(const QString &name);
    void progress(double fraction, const QString &stage);
    void finished(const StageResult &result);

private:
    void startStage(int index);
    void stageProgressed(double fraction);
    void stageDone(const StageResult &result);
    void report(double fraction);

    QList<JobStage *> m_stages;
    std::function<QString()> m_gate;
    QList<double> m_shares; // of the stages from m_current on, summing to what is left
    int m_current = -1;
    double m_base = 0.0;      // progress when the current stage started
    double m_fraction = -1.0; // last reported, -1 before the first report
    bool m_running = false;
    bool m_abortRequested = false;
    bool m_warnings = false;
};
