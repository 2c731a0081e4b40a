#include "job/job_stage.h"

#include "job/job_context.h"
#include "runners/tool_runner.h"

JobStage::JobStage(const QString &name, JobContext &context, QObject *parent)
    : QObject(parent), m_context(context), m_name(name)
{
}

void JobStage::abort()
{
    // A stage that runs no tool stops where it is.
    setAborting();
    finish(StageResult::aborted());
}

void JobStage::abortRunning(ToolRunner *running)
{
    setAborting();
    if (running && running->isRunning())
        running->abort();
    else
        finish(StageResult::aborted());
}

void JobStage::failWith(const ToolRunner &runner, const QString &what)
{
    const QString why = runner.result().failureText();
    if (what.isEmpty())
        fail(why.isEmpty() ? tr("%1 failed").arg(runner.result().tool) : why);
    else
        fail(why.isEmpty() ? what : what + QLatin1String(": ") + why);
}

void JobStage::follow(ToolRunner *runner)
{
    connect(runner, &ToolRunner::sendInfos, this, &JobStage::information);
    connect(runner, &ToolRunner::sendWarning, this, &JobStage::warning);
}

void JobStage::information(const QString &text)
{
    m_context.sink.information(text);
}

void JobStage::warning(const QString &text)
{
    // Several calls of a tool on the same source say the same.
    if (!m_context.sink.warnings().contains(text))
        m_context.sink.warning(text);
}

void JobStage::finish(const StageResult &result)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_aborting) {
        emit done(StageResult::aborted());
        return;
    }
    // A tool that was missing or hung is the cause, whatever the stage makes of its end.
    StageResult ending = result;
    if (ending.status == StageResult::Status::Failed) {
        for (const ToolRunner *runner : findChildren<ToolRunner *>()) {
            if (!runner->fault().isEmpty()) {
                ending.reason = runner->fault();
                break;
            }
        }
    }
    emit done(ending);
}
