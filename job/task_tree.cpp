/*
 * Runs asynchronous work as a tree of Task objects: leaves call a function, a tool runner or a
 * worker, and TaskGroup nodes run their children one after the other or side by side. Every task
 * enters through start(), which resets its flags and calls run(). It leaves through finish(),
 * which fixes the result once and emits done() later from the event loop. A group counts its
 * running children, keeps the first failure in m_ending, aborts the others and weights their
 * progress by work(). TaskTree wraps the root group and turns its progress into rising per mille
 * reports.
 */
#include "job/task_tree.h"

#include "runners/tool_runner.h"

#include <algorithm>
#include <cmath>

Task::Task(QObject *parent) : QObject(parent)
{
    static const int registered = qRegisterMetaType<StageResult>();
    Q_UNUSED(registered)
}

void Task::start()
{
    m_running = true;
    m_aborting = false;
    m_finishing = false;
    run();
}

void Task::abort()
{
    if (!m_running || m_aborting)
        return;
    m_aborting = true;
    stop();
}

void Task::stop()
{
    finish(StageResult::aborted());
}

void Task::finish(const StageResult &result)
{
    if (!m_running || m_finishing)
        return;
    m_finishing = true;
    // The result is fixed here: an abort after this call still reaches stop(), but the finish() it
    // leads to returns at once, so done() carries this result.
    const StageResult ending = m_aborting ? StageResult::aborted() : explained(result);
    // From the event loop, so that whoever waits for the end never hears it inside its own call.
    QMetaObject::invokeMethod(
        this,
        [this, ending] {
            // m_running stays true until done() is emitted, so isRunning() covers the time between
            // finish() and done().
            m_running = false;
            emit done(ending);
        },
        Qt::QueuedConnection);
}

TaskGroup::TaskGroup(Mode mode, const QList<Task *> &tasks, int limit, QObject *parent)
    : Task(parent), m_mode(mode), m_tasks(tasks), m_limit(limit)
{
    for (Task *task : tasks) {
        // Reparented so the group deletes its tasks; the lambdas capture the task so the group
        // knows which one spoke.
        task->setParent(this);
        connect(task, &Task::progressed, this,
                [this, task](double fraction) { taskProgressed(task, fraction); });
        connect(task, &Task::done, this, [this, task](const StageResult &result) { taskDone(task, result); });
        connect(task, &Task::stageStarted, this, &Task::stageStarted);
    }
}

void TaskGroup::setGate(const std::function<QString()> &gate)
{
    m_gate = gate;
    for (Task *task : qAsConst(m_tasks)) {
        // Only nested groups take the gate; the leaf tasks never ask it.
        if (auto *group = qobject_cast<TaskGroup *>(task))
            group->setGate(gate);
    }
}

QString TaskGroup::runningName() const
{
    if (m_tasks.isEmpty())
        return QString();
    // Side by side, the first task is the main one.
    const int shown = m_mode == Mode::Parallel ? 0 : std::clamp(m_next - 1, 0, int(m_tasks.size()) - 1);
    return m_tasks.at(shown)->runningName();
}

double TaskGroup::work() const
{
    double sum = 0.0;
    double longest = 0.0;
    for (const Task *task : m_tasks) {
        const double work = std::max(0.0, task->work());
        sum += work;
        longest = std::max(longest, work);
    }
    if (m_mode == Mode::Sequential)
        return sum;
    // Example: works 4, 4 and 4 with limit 2 give max(4, 12 / 2) = 6; with limit 0, or 3 or more,
    // the result is the longest, 4.
    return m_limit <= 0 || m_limit >= m_tasks.size() ? longest : std::max(longest, sum / m_limit);
}

void TaskGroup::run()
{
    m_next = 0;
    m_running = 0;
    m_base = 0.0;
    // -1 lets the first report, even at 0, go out.
    m_fraction = -1.0;
    m_warnings = false;
    m_startQueued = false;
    m_ending.reset();
    m_fractions = QList<double>();
    m_works = QList<double>();
    for (const Task *task : qAsConst(m_tasks)) {
        m_fractions << 0.0;
        m_works << std::max(0.0, task->work());
    }
    startNext();
}

void TaskGroup::stop()
{
    bool running = false;
    for (Task *task : qAsConst(m_tasks)) {
        if (task->isRunning()) {
            running = true;
            task->abort();
        }
    }
    // Between two tasks nothing runs: the next one is not started.
    if (!running)
        finish(StageResult::aborted());
}

void TaskGroup::startNext()
{
    m_startQueued = false;
    // After an abort nothing more starts; the group ends only once no task runs.
    if (aborting()) {
        if (m_running == 0)
            finish(StageResult::aborted());
        return;
    }
    if (m_next >= m_tasks.size()) {
        if (m_running == 0) {
            m_fraction = 1.0;
            emit progressed(1.0);
            finish(m_warnings ? StageResult::withWarnings() : StageResult::ok());
        }
        return;
    }
    // Parallel fills free slots up to the limit, or all at once for limit 0; a pending failure in
    // m_ending stops any further start.
    while (m_next < m_tasks.size() && !m_ending && (m_limit <= 0 || m_running < m_limit)) {
        const int index = m_next;
        Task *task = m_tasks.at(index);
        if (m_mode == Mode::Sequential) {
            // What the tasks left cost, asked now: the ones before them may have changed it.
            for (int i = index; i < m_tasks.size(); ++i)
                m_works[i] = std::max(0.0, m_tasks.at(i)->work());
        }
        // Counted before the gate is asked, so a refused task is not tried again and runningName()
        // names it as the one that failed.
        ++m_next;
        if (const QString reason = m_gate ? m_gate() : QString(); !reason.isEmpty()) {
            m_ending = StageResult{StageResult::Status::Failed, reason, task->runningName()};
            for (Task *other : qAsConst(m_tasks)) {
                if (other->isRunning())
                    other->abort();
            }
            if (m_running == 0)
                finish(*m_ending);
            return;
        }
        if (!task->name().isEmpty())
            emit stageStarted(task->name());
        ++m_running;
        report();
        task->start();
        // Sequential starts one task and waits for its done(); the next start comes through
        // taskDone().
        if (m_mode == Mode::Sequential)
            return;
    }
}

void TaskGroup::taskProgressed(Task *task, double fraction)
{
    const int index = int(m_tasks.indexOf(task));
    // Progress from a task that is no longer running, or that is not a child, is ignored.
    if (index < 0 || !task->isRunning())
        return;
    m_fractions[index] = std::clamp(fraction, 0.0, 1.0);
    report();
}

void TaskGroup::taskDone(Task *task, const StageResult &result)
{
    const int index = int(m_tasks.indexOf(task));
    if (index < 0)
        return;
    --m_running;
    if (!result.succeeded()) {
        // Only the first failure is kept; the Aborted results of the tasks stopped because of it
        // do not replace it.
        if (!m_ending) {
            m_ending = result;
            if (m_ending->stage.isEmpty())
                m_ending->stage = task->runningName();
            for (Task *other : qAsConst(m_tasks)) {
                if (other->isRunning() && other != task)
                    other->abort();
            }
        }
    } else {
        m_warnings = m_warnings || result.status == StageResult::Status::Warnings;
        if (m_mode == Mode::Sequential) {
            // The share is taken with the works asked when this task started; zeroing its fraction
            // makes a report before the next start give just m_base.
            m_base = std::min(1.0, m_base + share(index));
            m_fractions[index] = 0.0;
        } else {
            m_fractions[index] = 1.0;
            report();
        }
    }
    if (m_ending) {
        if (m_running == 0)
            finish(*m_ending);
        return;
    }
    // The next task starts from the event loop, so that a task's end never nests the next start.
    if (!m_startQueued) {
        // One queued startNext() serves several ends in the same pass of the event loop, since it
        // fills every free slot.
        m_startQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { startNext(); }, Qt::QueuedConnection);
    }
}

double TaskGroup::share(int index) const
{
    // Sequential: the task's part of what is left, by the work of those left.
    double total = 0.0;
    for (int i = index; i < m_works.size(); ++i)
        total += m_works.at(i);
    // Example: m_base 0.2 and works left of 1 and 3 give share(index) = 0.8 · 1 / 4 = 0.2; all
    // work zero gives 0.
    return total > 0.0 ? (1.0 - m_base) * m_works.at(index) / total : 0.0;
}

void TaskGroup::report()
{
    double fraction = 0.0;
    if (m_mode == Mode::Sequential) {
        const int index = m_next - 1;
        fraction = index < 0 ? m_base : m_base + share(index) * m_fractions.value(index);
    } else {
        double total = 0.0;
        double done = 0.0;
        for (int i = 0; i < m_tasks.size(); ++i) {
            total += m_works.value(i);
            done += m_works.value(i) * m_fractions.value(i);
        }
        // Parallel tasks that all expect no work give no progress until the group ends.
        if (total <= 0.0)
            return;
        fraction = done / total;
    }
    // Progress never falls: a value not above the last reported one is dropped.
    if (fraction <= m_fraction)
        return;
    m_fraction = std::min(1.0, fraction);
    emit progressed(m_fraction);
}

TaskTree::TaskTree(TaskGroup *root, QObject *parent) : QObject(parent), m_root(root)
{
    root->setParent(this);
    connect(root, &Task::stageStarted, this, &TaskTree::stageStarted);
    connect(root, &Task::progressed, this, &TaskTree::report);
    connect(root, &Task::done, this, [this](const StageResult &result) {
        m_running = false;
        // A root that succeeded reports 1.0, so the bar is full; a failed or aborted one leaves it
        // where it stopped.
        if (result.succeeded())
            report(1.0);
        emit finished(result);
    });
}

void TaskTree::start()
{
    m_started = true;
    m_running = true;
    m_fraction = -1.0;
    m_root->start();
}

void TaskTree::abort()
{
    if (m_running)
        m_root->abort();
}

QString TaskTree::currentStage() const
{
    return m_started ? m_root->runningName() : QString();
}

void TaskTree::report(double fraction)
{
    // Whole per mille steps are enough for any bar, and keep the signal rate low.
    const double rounded = std::floor(fraction * 1000.0) / 1000.0;
    if (m_fraction >= 0.0 && rounded <= m_fraction)
        return;
    m_fraction = rounded;
    emit progress(m_fraction, currentStage());
}

FunctionTask::FunctionTask(std::function<StageResult()> body, double work, QObject *parent)
    : Task(parent), m_body(std::move(body)), m_work(work)
{
}

void FunctionTask::run()
{
    // The body runs inside start(); finish() still delivers done() through the event loop.
    finish(m_body());
}

ToolTask::ToolTask(ToolRunner *runner, Setup setup, Judge judge, double work, QObject *parent)
    : Task(parent), m_runner(runner), m_setup(std::move(setup)), m_judge(std::move(judge)), m_work(work)
{
}

void ToolTask::run()
{
    // Connected before setup starts the call, so nothing the runner signals is missed; if setup
    // returns a result, no call was made and both connections are removed.
    m_finished = connect(m_runner, &ToolRunner::finished, this, &ToolTask::ended);
    m_progress = connect(m_runner, &ToolRunner::progress, this,
                         [this](int percent) { emit progressed(std::clamp(percent, 0, 100) / 100.0); });
    if (const std::optional<StageResult> result = m_setup(*m_runner)) {
        disconnect(m_finished);
        disconnect(m_progress);
        finish(*result);
    }
}

void ToolTask::stop()
{
    // A running call is aborted and ends through ended(); with no call running, the task ends as
    // aborted now.
    if (m_runner->isRunning())
        m_runner->abort();
    else
        finish(StageResult::aborted());
}

void ToolTask::ended(int state)
{
    // Disconnecting matters because one runner can serve several tasks in turn, and a later task's
    // call must not reach this one.
    disconnect(m_finished);
    disconnect(m_progress);
    // After an abort nothing of the run is judged.
    finish(aborting() ? StageResult::aborted() : m_judge(state));
}

void WorkerTask::run()
{
    // m_connect hooks the worker's finished() to ended() for this run only.
    m_finished = m_connect();
    if (const std::optional<StageResult> result = m_setup()) {
        disconnect(m_finished);
        finish(*result);
    }
}

void WorkerTask::stop()
{
    if (m_running())
        m_abort();
    else
        finish(StageResult::aborted());
}

void WorkerTask::ended(int state)
{
    disconnect(m_finished);
    finish(aborting() ? StageResult::aborted() : m_judge(state));
}
