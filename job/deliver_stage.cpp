#include "job/deliver_stage.h"

#include "job/job_context.h"
#include "job/output_delivery.h"

#include <QTimer>

DeliverStage::DeliverStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("deliver"), context, parent)
{
}

void DeliverStage::start()
{
    QString error;
    if (!deliverWithoutReplacing(m_context.files.muxedFile, m_context.settings.output, &error)) {
        fail(error);
        return;
    }
    // What the source becomes now is no longer the job's concern.
    m_context.sourceIdentity.reset();
    information(QLatin1Char(' ') + tr("moved the finished file to %1").arg(m_context.settings.output));
    QTimer::singleShot(0, this, &DeliverStage::succeed);
}
