/*
 * Runs an external tool for the analysers and turns its output into lines. startCall clears both
 * line buffers and starts the process; the two output handlers split arriving bytes into lines for
 * readLine and errorLine; runResult drains what is left, then hands a normal exit to
 * analysisResult. Failures are logged through sendInfos as well as recorded.
 */
#include "analysers/tool_analyser.h"

ToolAnalyser::ToolAnalyser(const QString &toolName, QObject *parent)
    : ToolRunner(parent), m_toolName(toolName)
{
}

void ToolAnalyser::startCall(const QString &callPrefix, const ToolCall &call, bool firstCall)
{
    // Only later calls of the same run keep the warnings gathered so far; a first call starts
    // without them.
    if (!firstCall)
        keepWarningsForNextCall();
    m_output.clear();
    m_errors.clear();
    startProcess(callPrefix, call);
}

int ToolAnalyser::fail(const QString &reason)
{
    emit sendInfos(reason);
    return failRun(reason);
}

QString ToolAnalyser::exitFailure(int exitCode, const QString &detail) const
{
    const QString text = tr("%1 failed (exit code %2)").arg(m_toolName).arg(exitCode);
    // An explicit detail wins; with none, the tool's last error line is quoted. Example: mkvinfo
    // exiting with 2 and no detail gives "mkvinfo failed (exit code 2): " followed by its last
    // error line.
    const QString quoted = detail.isEmpty() && !result().errors.isEmpty() ? result().errors.last()
                                                                          : ToolResult::withoutLevel(detail);
    return quoted.isEmpty() ? text : text + QStringLiteral(": ") + quoted;
}

void ToolAnalyser::readErrorLine(const QString &line)
{
    const QString text = line.trimmed();
    if (!text.isEmpty())
        emit sendInfos(text);
}

void ToolAnalyser::handleStandardOutput()
{
    // Only the complete lines the buffer hands back are read here; a partial line waits for more
    // bytes or for the flush in runResult.
    const QStringList lines = m_output.append(m_process->readAllStandardOutput());
    for (const QString &line : lines)
        readLine(line);
    chunkRead();
}

void ToolAnalyser::handleStandardError()
{
    const QStringList lines = m_errors.append(m_process->readAllStandardError());
    for (const QString &line : lines)
        errorLine(line);
}

void ToolAnalyser::errorLine(const QString &line)
{
    // What these tools write on standard error is their complaint.
    noteError(line);
    readErrorLine(line);
}

int ToolAnalyser::runResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Whatever is still buffered belongs to this run, the unfinished last line included.
    handleStandardOutput();
    handleStandardError();
    // Output is drained before the exit is judged, so analysisResult always sees every line, the
    // last one included.
    for (const QString &line : m_output.flush())
        readLine(line);
    for (const QString &line : m_errors.flush())
        errorLine(line);
    // A crash or a negative exit code ends the run with -1 and never reaches analysisResult.
    if (exitStatus == QProcess::CrashExit || exitCode < 0) {
        reportAbnormalEnd(exitCode, exitStatus, 0);
        return -1;
    }
    return analysisResult(exitCode);
}

void ToolAnalyser::startFailed(const QString &reason)
{
    emit sendInfos(tr("%1 could not be started: %2").arg(m_toolName, reason));
}

void ToolAnalyser::aborted()
{
    emit sendInfos(tr("%1 was stopped").arg(m_toolName));
}
