#pragma once

#include "job/stage_result.h"

#include <QList>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <optional>

class ToolRunner;

// One piece of asynchronous work. start() returns at once; the task ends with exactly one done(),
// always from the event loop, never inside start() or abort(). abort() stops what it runs; it then
// ends as Aborted once that has stopped.
class Task : public QObject
{
    Q_OBJECT

public:
    explicit Task(QObject *parent = nullptr);

    // A task with a name is a stage of the job: it is announced when it starts and named when it fails.
    virtual QString name() const { return QString(); }
    // The stage the job shows as running: this one, or for a group the one it runs.
    virtual QString runningName() const { return name(); }
    // The task's share of the job's work, in the time one re-encoded frame takes; asked when the
    // task before it has ended, so it may use what that one found.
    virtual double work() const { return 1.0; }

    void start();
    void abort();
    bool isRunning() const { return m_running; }

signals:
    // Within the task, 0 to 1.
    void progressed(double fraction);
    void done(const StageResult &result);
    // A stage inside a group started.
    void stageStarted(const QString &name);

protected:
    virtual void run() = 0;
    // Stops what runs; the default ends the task now.
    virtual void stop();
    // Ends the task, once; as Aborted after an abort, whatever the result.
    void finish(const StageResult &result);
    // What a result becomes as the task ends (a stage names the tool at fault).
    virtual StageResult explained(const StageResult &result) const { return result; }
    bool aborting() const { return m_aborting; }

private:
    bool m_running = false;
    bool m_aborting = false;
    bool m_finishing = false; // finish() was called; done() is on its way
};

// Tasks one after the other or side by side (at most limit at once, 0 for all), stopping at the
// first that fails or is aborted: the others are stopped, none starts after it, and its result is
// the group's. Progress is weighted by each task's work: one after the other, the work of those
// left is asked anew whenever one ends; side by side, at the group's start. It only grows.
class TaskGroup : public Task
{
    Q_OBJECT

public:
    enum class Mode
    {
        Sequential,
        Parallel
    };

    // The group owns its tasks.
    TaskGroup(Mode mode, const QList<Task *> &tasks, int limit = 0, QObject *parent = nullptr);

    // Asked before each stage starts, in this group and those inside it: a reason stops the group
    // there, as that stage's failure.
    void setGate(const std::function<QString()> &gate);
    QString runningName() const override;
    double work() const override;
    const QList<Task *> &tasks() const { return m_tasks; }

protected:
    void run() override;
    void stop() override;

private:
    void startNext();
    void taskProgressed(Task *task, double fraction);
    void taskDone(Task *task, const StageResult &result);
    // Sequential: the task's part of what is left.
    double share(int index) const;
    void report();

    Mode m_mode;
    QList<Task *> m_tasks;
    int m_limit;
    std::function<QString()> m_gate;
    QList<double> m_works;     // Parallel: at the start; Sequential: of those from m_next - 1 on
    QList<double> m_fractions; // by task
    int m_next = 0;            // the next task to start
    int m_running = 0;
    double m_base = 0.0;     // Sequential: the progress when the running task started
    double m_fraction = 0.0; // last reported
    bool m_warnings = false;
    bool m_startQueued = false;
    std::optional<StageResult> m_ending; // the first that did not succeed
};

// A group of the job's tasks run from the outside: it says which stage runs, reports progress in
// whole per mille steps, and ends with finished().
class TaskTree : public QObject
{
    Q_OBJECT

public:
    // The tree owns root.
    explicit TaskTree(TaskGroup *root, QObject *parent = nullptr);

    void setGate(const std::function<QString()> &gate) { m_root->setGate(gate); }
    void start();
    void abort();
    bool isRunning() const { return m_running; }
    // Empty before the start.
    QString currentStage() const;
    TaskGroup *root() const { return m_root; }

signals:
    void stageStarted(const QString &name);
    void progress(double fraction, const QString &stage);
    void finished(const StageResult &result);

private:
    void report(double fraction);

    TaskGroup *m_root;
    double m_fraction = -1.0; // last reported, -1 before the first report
    bool m_started = false;
    bool m_running = false;
};

// A step done in the event loop, without a tool: its result is the task's.
class FunctionTask : public Task
{
    Q_OBJECT

public:
    FunctionTask(std::function<StageResult()> body, double work = 0.0, QObject *parent = nullptr);
    double work() const override { return m_work; }

protected:
    void run() override;

private:
    std::function<StageResult()> m_body;
    double m_work;
};

// One call of a tool. setup starts the runner's call, or returns the task's result without one
// (a step with nothing to do, or a failure before the call); judge turns the runner's end into the
// task's result. The runner's progress is the task's.
class ToolTask : public Task
{
    Q_OBJECT

public:
    using Setup = std::function<std::optional<StageResult>(ToolRunner &runner)>;
    using Judge = std::function<StageResult(int state)>;
    ToolTask(ToolRunner *runner, Setup setup, Judge judge, double work = 0.0, QObject *parent = nullptr);
    double work() const override { return m_work; }

protected:
    void run() override;
    void stop() override;

private:
    void ended(int state);

    ToolRunner *m_runner;
    Setup m_setup;
    Judge m_judge;
    double m_work;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_progress;
};

// One call of an in-process worker that ends with finished(int) through the event loop, as a tool's
// runner does (a reader on a thread of its own): setup starts it or returns the result without it,
// judge turns its end into the task's result.
class WorkerTask : public Task
{
    Q_OBJECT

public:
    using Setup = std::function<std::optional<StageResult>()>;
    using Judge = std::function<StageResult(int state)>;
    template <typename Worker>
    WorkerTask(Worker *worker, Setup setup, Judge judge, QObject *parent = nullptr)
        : Task(parent), m_setup(std::move(setup)), m_judge(std::move(judge)),
          m_connect([this, worker] { return connect(worker, &Worker::finished, this, &WorkerTask::ended); }),
          m_running([worker] { return worker->isRunning(); }), m_abort([worker] { worker->abort(); })
    {
    }

protected:
    void run() override;
    void stop() override;

private:
    void ended(int state);

    Setup m_setup;
    Judge m_judge;
    std::function<QMetaObject::Connection()> m_connect;
    std::function<bool()> m_running;
    std::function<void()> m_abort;
    QMetaObject::Connection m_finished;
};
