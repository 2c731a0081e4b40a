#include "job/clean_up_stage.h"

#include <QTimer>

CleanUpStage::CleanUpStage(JobContext &context, std::function<void()> cleanUp, QObject *parent)
    : JobStage(QStringLiteral("clean up"), context, parent), m_cleanUp(std::move(cleanUp))
{
}

void CleanUpStage::run()
{
    m_cleanUp();
    QTimer::singleShot(0, this, &CleanUpStage::succeed);
}
