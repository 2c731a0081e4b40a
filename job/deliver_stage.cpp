#include "job/deliver_stage.h"

#include "job/job_services.h"

#include <QMetaObject>
#include <new>

DeliverStage::DeliverStage(JobServices &job, const QString &muxedFile, QObject *parent)
    : JobStage(QStringLiteral("deliver"), job, parent), m_muxedFile(muxedFile)
{
}

DeliverStage::~DeliverStage()
{
    m_cancel = true;
    if (m_worker.joinable())
        m_worker.join();
}

void DeliverStage::run()
{
    const QString finished = m_muxedFile;
    const QString output = m_job.settings.output;
    m_worker = std::thread([this, finished, output] {
        QString error;
        Delivery result = Delivery::Failed;
        // On this thread an exception would end the program.
        try {
            result = deliverWithoutReplacing(finished, output, &error, m_cancel);
        } catch (const std::bad_alloc &) {
            error = QStringLiteral("out of memory");
        }
        QMetaObject::invokeMethod(
            this, [this, result, error] { delivered(result, error); }, Qt::QueuedConnection);
    });
}

void DeliverStage::stop()
{
    // The delivery ends by itself, cancelled or done; its end ends the stage.
    m_cancel = true;
}

void DeliverStage::delivered(Delivery result, const QString &error)
{
    if (m_worker.joinable())
        m_worker.join();
    switch (result) {
    case Delivery::Delivered:
        m_delivered = true;
        // What the source becomes now is no longer the job's concern.
        m_job.sourceIdentity.reset();
        information(QLatin1Char(' ') + tr("moved the finished file to %1").arg(m_job.settings.output));
        succeed();
        break;
    case Delivery::Failed:
        fail(error);
        break;
    case Delivery::Cancelled:
        finish(StageResult::aborted());
        break;
    }
}
