#include "runners/tool_runner.h"

#include <QFileInfo>
#include <QLocale>
#include <QTimer>

ToolRunner::ToolRunner(QObject *parent) : QObject(parent) {}

int ToolRunner::progressOf(const QByteArray &chunk)
{
    const int nul = chunk.indexOf('\0');
    QString text = QString::fromUtf8(nul < 0 ? chunk : chunk.left(nul));
    if (!text.startsWith(QLatin1String("Progress: ")))
        return -1;
    text.remove(0, text.indexOf(QLatin1Char(':')) + 1);
    const int percent = text.indexOf(QLatin1Char('%'));
    if (percent >= 0)
        text.truncate(percent);
    text = text.remove(QLatin1Char('%')).trimmed();
    return static_cast<int>(QLocale::c().toDouble(text));
}

void ToolRunner::startProcess(const QString &callPrefix, const ToolCall &call,
                              const QProcessEnvironment &environment)
{
    emit sendInfos(callPrefix + call.text());
    if (m_process) {
        // The old run is dropped silently: its end must not be reported as the new run's.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        // This may run inside a signal of the old process.
        m_process->deleteLater();
    }
    m_aborting = false;
    m_process = new QProcess(this);
    m_program = call.program;
    m_process->setProcessEnvironment(environment);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ToolRunner::processFinished);
    connect(m_process, &QProcess::errorOccurred, this, &ToolRunner::processError);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ToolRunner::handleStandardOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &ToolRunner::handleStandardError);
    m_process->start(call.program, call.arguments, QIODevice::ReadWrite);
}

void ToolRunner::handleStandardOutput()
{
    const int percent = progressOf(m_process->readAllStandardOutput());
    if (percent >= 0)
        emit progress(percent);
}

void ToolRunner::handleStandardError()
{
    m_process->readAllStandardError();
}

QString ToolRunner::toolName() const
{
    return QFileInfo(m_program).fileName();
}

bool ToolRunner::reportAbnormalEnd(int exitCode, QProcess::ExitStatus exitStatus, int highestGoodCode)
{
    // Qt 5 on Unix gives the number of the signal as the exit code of a crashed process.
    if (exitStatus == QProcess::CrashExit) {
        emit sendInfos(tr("%1 crashed (signal %2)").arg(toolName()).arg(exitCode));
        return true;
    }
    if (exitCode < 0 || exitCode > highestGoodCode) {
        emit sendInfos(tr("%1 failed (exit code %2)").arg(toolName()).arg(exitCode));
        return true;
    }
    return false;
}

int ToolRunner::runResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (reportAbnormalEnd(exitCode, exitStatus, 0))
        return -1;
    succeeded();
    return 0;
}

void ToolRunner::abort(int graceMs)
{
    if (!isRunning())
        return;
    m_aborting = true;
    QProcess *process = m_process;
    const auto stop = [process, graceMs] {
        process->terminate();
        QTimer::singleShot(graceMs, process, [process] {
            if (process->state() != QProcess::NotRunning)
                process->kill();
        });
    };
    // Until the tool runs, its process is a copy of ours, our signal handlers included: the signal
    // waits for the tool. A tool that cannot start ends the run by itself.
    if (process->state() == QProcess::Starting) {
        connect(process, &QProcess::started, process, stop);
        return;
    }
    stop();
}

void ToolRunner::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (m_aborting) {
        m_aborting = false;
        aborted();
        emit finished(-1);
        return;
    }
    const int result = runResult(exitCode, exitStatus);
    if (result != NextCall)
        emit finished(result);
}

void ToolRunner::processError(QProcess::ProcessError error)
{
    // A tool that cannot be started never finishes: report it so the job resets instead of waiting.
    if (error != QProcess::FailedToStart)
        return;
    startFailed(m_process->errorString());
    emit finished(-1);
}

void ToolRunner::startFailed(const QString &reason)
{
    emit sendInfos(tr("%1 could not be started: %2").arg(m_program, reason));
}
