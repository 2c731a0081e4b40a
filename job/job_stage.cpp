/*
 * Behaviour shared by the job's stages. A stage can hand a group of step tasks to runSteps, which
 * owns the group and passes on its progress and its end. Stopping aborts those steps, or a single
 * running tool, and otherwise finishes the stage at once as aborted. Tool failures become stage
 * results. Messages from followed tool runners go to the job's sink, with repeated warnings
 * dropped.
 */
#include "job/job_stage.h"

#include "job/job_services.h"
#include "runners/tool_runner.h"

JobStage::JobStage(const QString &name, JobServices &job, QObject *parent)
    : Task(parent), m_job(job), m_name(name)
{
}

void JobStage::runSteps(TaskGroup *steps, bool showsProgress)
{
    // A previous group is deleted before the new one takes its place; deleting null does nothing.
    delete m_steps;
    m_steps = steps;
    m_steps->setParent(this);
    if (showsProgress)
        connect(m_steps, &Task::progressed, this, &JobStage::progressed);
    connect(m_steps, &Task::done, this, &JobStage::finish);
    m_steps->start();
}

void JobStage::stop()
{
    // With nothing running, no done signal would end the stage, so it finishes here as aborted.
    if (m_steps && m_steps->isRunning())
        m_steps->abort();
    else
        finish(StageResult::aborted());
}

void JobStage::abortRunning(ToolRunner *running)
{
    if (running && running->isRunning())
        running->abort();
    else
        finish(StageResult::aborted());
}

StageResult JobStage::failure(const ToolRunner &runner, const QString &what) const
{
    const QString why = runner.result().failureText();
    if (what.isEmpty())
        return StageResult::failed(why.isEmpty() ? tr("%1 failed").arg(runner.result().tool) : why);
    return StageResult::failed(why.isEmpty() ? what : what + QLatin1String(": ") + why);
}

void JobStage::follow(ToolRunner *runner)
{
    connect(runner, &ToolRunner::sendInfos, this, &JobStage::information);
    connect(runner, &ToolRunner::sendWarning, this, &JobStage::warning);
}

void JobStage::information(const QString &text)
{
    m_job.sink.information(text);
}

void JobStage::warning(const QString &text)
{
    // Several calls of a tool on the same source say the same.
    if (!m_job.sink.warnings().contains(text))
        m_job.sink.warning(text);
}

StageResult JobStage::explained(const StageResult &result) const
{
    if (result.status != StageResult::Status::Failed)
        return result;
    StageResult ending = result;
    // The first child runner, in findChildren's order, that reports a fault supplies the reason.
    for (const ToolRunner *runner : findChildren<ToolRunner *>()) {
        if (!runner->fault().isEmpty()) {
            ending.reason = runner->fault();
            break;
        }
    }
    return ending;
}
