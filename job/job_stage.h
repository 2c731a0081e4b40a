#pragma once

#include "job/stage_result.h"

#include <QObject>
#include <QString>

class JobContext;
class ToolRunner;

// One step of the cut job. start() returns at once; the stage ends with exactly one done().
// abort() stops the tool the stage runs; the stage then ends with Aborted once that tool is gone.
class JobStage : public QObject
{
    Q_OBJECT

public:
    JobStage(const QString &name, JobContext &context, QObject *parent = nullptr);

    QString name() const { return m_name; }
    // The stage the job shows as running: this one, or for a stage made of others the one it runs.
    virtual QString runningStage() const { return m_name; }
    // A stage made of others announces each of them with stageStarted() instead of itself.
    virtual bool announcesStages() const { return false; }
    virtual void start() = 0;
    virtual void abort();
    // The stage's share of the job's work, in the time one re-encoded frame takes; asked when the
    // stage before it has ended, so it may use the plan.
    virtual double work() const { return 1.0; }

signals:
    // Within the stage, 0 to 1.
    void progressed(double fraction);
    void done(const StageResult &result);
    void stageStarted(const QString &name);

protected:
    void information(const QString &text);
    void warning(const QString &text);
    void finish(const StageResult &result);
    void succeed() { finish(StageResult::ok()); }
    void fail(const QString &reason) { finish(StageResult::failed(reason)); }
    // Fails with the stage's own words, when given, followed by why the runner's tool did not succeed
    // ("mkvmerge failed (exit code 2): <its last error line>").
    void failWith(const ToolRunner &runner, const QString &what = QString());
    // Passes the runner's information lines and its tool's warnings on to the job.
    void follow(ToolRunner *runner);
    bool aborting() const { return m_aborting; }
    // Stops the stage's running tool, whose end then ends the stage; without one the stage ends now.
    void abortRunning(ToolRunner *running);
    void setAborting() { m_aborting = true; }

    JobContext &m_context;

private:
    QString m_name;
    bool m_aborting = false;
    bool m_finished = false;
};
