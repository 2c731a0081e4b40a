#include "runners/tool_run.h"

#include "runners/tool_locator.h"
#include "runners/tool_runner.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// A ToolRunner that keeps the standard output of its one run, up to a bound.
class CollectingRunner : public ToolRunner
{
public:
    CollectingRunner(int highestGoodCode, qint64 maxOutputBytes)
        : m_highestGoodCode(highestGoodCode), m_maxOutputBytes(maxOutputBytes)
    {
    }

    void start(const ToolCall &call) { startProcess(QString(), call); }
    QByteArray takeOutput() { return std::move(m_output); }

protected:
    void handleStandardOutput() override
    {
        if (m_tooMuch)
            return;
        m_output += m_process->readAllStandardOutput();
        if (m_output.size() <= m_maxOutputBytes)
            return;
        m_tooMuch = true;
        m_output.clear();
        m_process->kill();
    }

    int runResult(int exitCode, QProcess::ExitStatus exitStatus) override
    {
        if (m_tooMuch)
            return failRun(tr("%1 wrote too much").arg(toolName()));
        m_output += m_process->readAllStandardOutput();
        return reportAbnormalEnd(exitCode, exitStatus, m_highestGoodCode) ? -1 : 0;
    }

private:
    const int m_highestGoodCode;
    const qint64 m_maxOutputBytes;
    QByteArray m_output;
    bool m_tooMuch = false;
};

} // namespace

ToolOutput runToEnd(const ToolCall &call, const std::atomic<bool> &abort, int highestGoodCode,
                    qint64 maxOutputBytes)
{
    CollectingRunner runner(highestGoodCode, maxOutputBytes);
    QEventLoop loop;
    QObject::connect(&runner, &ToolRunner::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The flag is set from another thread; it is looked at as often as the old blocking wait did.
    QTimer abortPoll;
    QObject::connect(&abortPoll, &QTimer::timeout, &runner, [&runner, &abort] {
        if (abort)
            runner.abort(0);
    });
    abortPoll.start(100);
    runner.start(call);
    loop.exec();
    return {runner.result(), runner.takeOutput()};
}

ToolCall mkvIdentificationCall(const QString &path)
{
    ToolCall call(ToolLocator::executable(ToolLocator::mkvmerge()));
    // mkvmerge 74 knows no plain "en"; its English is "en_US".
    call.add(QStringLiteral("--ui-language"));
    call.add(QStringLiteral("en_US"));
    call.add(QStringLiteral("-J"));
    call.addPath(path);
    return call;
}
