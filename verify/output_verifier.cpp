/*
 * Runs one Verification at a time on its own QThread and brings the report back to the verifier's
 * thread. There threadDone() waits for the thread, clears it and emits finished(). The abort flag
 * is shared with the thread through a shared_ptr, and a QPointer keeps a report from reaching a
 * verifier that has been destroyed.
 */
#include "verify/output_verifier.h"

#include "verify/verification.h"

#include <QMetaObject>
#include <QPointer>

#include <new>
#include <system_error>

OutputVerifier::OutputVerifier(QObject *parent) : QObject(parent)
{
    // Registered so that VerifyReport can travel through queued connections to the receivers of
    // finished().
    qRegisterMetaType<VerifyReport>();
}

OutputVerifier::~OutputVerifier()
{
    if (m_thread) {
        abort();
        m_thread->wait();
    }
}

bool OutputVerifier::start(const VerifyRequest &request)
{
    // m_thread is cleared only in threadDone(), so a second start() is refused until finished()
    // has been emitted.
    if (m_thread)
        return false;
    m_abort = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> abortFlag = m_abort;
    QPointer<OutputVerifier> self(this);
    m_thread.reset(QThread::create([request, abortFlag, self]() {
        VerifyReport report;
        try {
            report = Verification(request, *abortFlag).run();
        } catch (const std::bad_alloc &) {
            // On this thread the exception would end the program.
            report = VerifyReport();
            report.outOfMemory = true;
        } catch (const std::system_error &error) {
            // A worker thread could not start.
            if (error.code() != std::errc::resource_unavailable_try_again)
                throw;
            report = VerifyReport();
            report.outOfMemory = true;
        }
        if (report.outOfMemory)
            report.reason = QStringLiteral("out of memory");
        // Delivered on the verifier's thread; nothing arrives once it is gone.
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, report]() {
                    if (self)
                        self->threadDone(report);
                },
                Qt::QueuedConnection);
    }));
    m_thread->start();
    return true;
}

void OutputVerifier::abort()
{
    if (m_abort)
        *m_abort = true;
}

void OutputVerifier::threadDone(const VerifyReport &report)
{
    if (m_thread) {
        // The report was queued as the thread's last step, so this wait only covers the thread's
        // exit.
        m_thread->wait();
        m_thread.reset();
    }
    emit finished(report);
}
