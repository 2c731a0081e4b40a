/*
 * Runs the job's clean-up callback, then reports success on the next event-loop turn.
 */
#include "job/clean_up_stage.h"

#include <QTimer>

CleanUpStage::CleanUpStage(JobServices &job, std::function<void()> cleanUp, QObject *parent)
    : JobStage(QStringLiteral("clean up"), job, parent), m_cleanUp(std::move(cleanUp))
{
}

void CleanUpStage::run()
{
    m_cleanUp();
    QTimer::singleShot(0, this, &CleanUpStage::succeed);
}
