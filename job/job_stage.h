#pragma once

#include "job/task_tree.h"

#include <QString>

class JobServices;
class ToolRunner;

// One stage of the cut job: a task with a name, using the job's services. What it reads of the
// stages before it is handed to it as const; what it makes is its own.
class JobStage : public Task
{
    Q_OBJECT

public:
    JobStage(const QString &name, JobServices &job, QObject *parent = nullptr);

    QString name() const override { return m_name; }

protected:
    void information(const QString &text);
    void warning(const QString &text);
    void succeed() { finish(StageResult::ok()); }
    void fail(const QString &reason) { finish(StageResult::failed(reason)); }
    // Fails with the stage's own words, when given, followed by why the runner's tool did not succeed
    // ("mkvmerge failed (exit code 2): <its last error line>").
    void failWith(const ToolRunner &runner, const QString &what = QString())
    {
        finish(failure(runner, what));
    }
    StageResult failure(const ToolRunner &runner, const QString &what = QString()) const;
    // Passes the runner's information lines and its tool's warnings on to the job.
    void follow(ToolRunner *runner);
    // Stops the stage's running tool, whose end then ends the stage; without one the stage ends now.
    void abortRunning(ToolRunner *running);
    // Runs the stage's inner steps, whose end ends the stage; showsProgress: their progress is the
    // stage's. A group run before is deleted first.
    void runSteps(TaskGroup *steps, bool showsProgress = true);
    // Stops the inner steps, whose end then ends the stage; without them the stage ends now.
    void stop() override;
    // A tool that was missing or hung is the cause, whatever the stage makes of its end.
    StageResult explained(const StageResult &result) const override;

    JobServices &m_job;

private:
    QString m_name;
    TaskGroup *m_steps = nullptr;
};
