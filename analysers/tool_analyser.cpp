#include "analysers/tool_analyser.h"

ToolAnalyser::ToolAnalyser(const QString &toolName, QObject *parent)
    : ToolRunner(parent), m_toolName(toolName)
{
}

void ToolAnalyser::startCall(const QString &callPrefix, const ToolCall &call, bool firstCall)
{
    if (firstCall)
        m_failure.clear();
    m_output.clear();
    m_errors.clear();
    startProcess(callPrefix, call);
}

int ToolAnalyser::fail(const QString &reason)
{
    m_failure = reason;
    emit sendInfos(reason);
    return -1;
}

QString ToolAnalyser::exitFailure(int exitCode, const QString &detail) const
{
    const QString text = tr("%1 failed (exit code %2)").arg(m_toolName).arg(exitCode);
    return detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
}

void ToolAnalyser::readErrorLine(const QString &line)
{
    const QString text = line.trimmed();
    if (!text.isEmpty())
        emit sendInfos(text);
}

void ToolAnalyser::handleStandardOutput()
{
    const QStringList lines = m_output.append(m_process->readAllStandardOutput());
    for (const QString &line : lines)
        readLine(line);
    chunkRead();
}

void ToolAnalyser::handleStandardError()
{
    const QStringList lines = m_errors.append(m_process->readAllStandardError());
    for (const QString &line : lines)
        readErrorLine(line);
}

int ToolAnalyser::runResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Whatever is still buffered belongs to this run, the unfinished last line included.
    handleStandardOutput();
    handleStandardError();
    for (const QString &line : m_output.flush())
        readLine(line);
    for (const QString &line : m_errors.flush())
        readErrorLine(line);
    if (exitStatus == QProcess::CrashExit || exitCode < 0)
        return fail(tr("%1 crashed").arg(m_toolName));
    return analysisResult(exitCode);
}

void ToolAnalyser::startFailed(const QString &reason)
{
    fail(tr("%1 could not be started: %2").arg(m_toolName, reason));
}

void ToolAnalyser::aborted()
{
    fail(tr("%1 was stopped").arg(m_toolName));
}
