#pragma once

#include "verify/verify_report.h"
#include "verify/verify_request.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

// Checks a written output against its source and the plan on a thread of its own: the frame set
// and its timestamps, the pictures around every join and through every re-encoded edge, and the
// audio and subtitle tracks. Ends every start() with exactly one finished().
class OutputVerifier : public QObject
{
    Q_OBJECT

public:
    explicit OutputVerifier(QObject *parent = nullptr);
    ~OutputVerifier() override;

    // Returns at once; false when a check is still running.
    bool start(const VerifyRequest &request);
    bool isRunning() const { return m_thread != nullptr; }
    // Asks the running check to stop; it finishes soon with an aborted report.
    void abort();

signals:
    void finished(const VerifyReport &report);

private:
    void threadDone(const VerifyReport &report);

    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<std::atomic<bool>> m_abort;
};
