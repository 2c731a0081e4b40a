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

void JobStage::information(const QString &text)
{
    m_context.sink.information(text);
}

void JobStage::warning(const QString &text)
{
    m_context.sink.warning(text);
}

void JobStage::finish(const StageResult &result)
{
    if (m_finished)
        return;
    m_finished = true;
    emit done(m_aborting ? StageResult::aborted() : result);
}
