#include "runners/tool_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include <algorithm>

ToolRunner::ToolRunner(QObject *parent) : QObject(parent), m_stallTimer(new QTimer(this))
{
    connect(m_stallTimer, &QTimer::timeout, this, &ToolRunner::checkStall);
}

int ToolRunner::stallSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("CLIPWRIGHT_TOOL_STALL_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 300;
}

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
    m_stalled = false;
    const QStringList warnings = m_keepWarnings ? m_result.warnings : QStringList();
    m_keepWarnings = false;
    m_result = ToolResult();
    m_result.tool = QFileInfo(call.program).fileName();
    m_result.warnings = warnings;
    m_ticks = -1;
    m_sinceActivity.start();
    m_stallTimer->start(std::clamp(stallSeconds() * 1000 / 4, 250, 5000));
    m_process = new QProcess(this);
    m_program = call.program;
    m_process->setProcessEnvironment(environment);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ToolRunner::processFinished);
    connect(m_process, &QProcess::errorOccurred, this, &ToolRunner::processError);
    // Any output is a sign of life; connected first, as the handlers read it.
    const auto alive = [this] { m_sinceActivity.start(); };
    connect(m_process, &QProcess::readyReadStandardOutput, this, alive);
    connect(m_process, &QProcess::readyReadStandardError, this, alive);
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

QString ToolRunner::fault() const
{
    const bool ownFault = m_result.outcome == ToolResult::Outcome::NotStarted ||
                          m_result.outcome == ToolResult::Outcome::Stalled;
    return ownFault ? m_result.failureText() : QString();
}

bool ToolRunner::reportAbnormalEnd(int exitCode, QProcess::ExitStatus exitStatus, int highestGoodCode)
{
    // Qt 5 on Unix gives the number of the signal as the exit code of a crashed process.
    if (exitStatus == QProcess::CrashExit) {
        m_result.outcome = ToolResult::Outcome::Crashed;
        m_result.signal = exitCode;
        emit sendInfos(tr("%1 crashed (signal %2)").arg(toolName()).arg(exitCode));
        return true;
    }
    if (exitCode < 0 || exitCode > highestGoodCode) {
        m_result.outcome = ToolResult::Outcome::Failed;
        m_result.exitCode = exitCode;
        emit sendInfos(tr("%1 failed (exit code %2)").arg(toolName()).arg(exitCode));
        return true;
    }
    // A good code above 0 says the tool warned, whether or not its lines were read.
    if (exitCode > 0)
        m_result.outcome = ToolResult::Outcome::Warnings;
    return false;
}

void ToolRunner::noteError(const QString &line)
{
    const QString text = ToolResult::withoutLevel(line);
    if (text.isEmpty())
        return;
    // The last lines are what a failure quotes; a tool that repeats itself is not kept whole.
    if (m_result.errors.size() >= 50)
        m_result.errors.removeFirst();
    m_result.errors << text;
}

void ToolRunner::noteWarning(const QString &line)
{
    const QString text = ToolResult::withoutLevel(line);
    if (text.isEmpty() || m_result.warnings.size() >= 50 || m_result.warnings.contains(text))
        return;
    m_result.warnings << text;
    emit sendWarning(tr("%1 warning: %2").arg(toolName(), text));
}

int ToolRunner::failRun(const QString &reason)
{
    m_result.outcome = ToolResult::Outcome::Failed;
    m_result.reason = reason;
    return -1;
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

qint64 ToolRunner::processorTicks() const
{
    if (!m_process || m_process->processId() <= 0)
        return -1;
    QFile file(QStringLiteral("/proc/%1/stat").arg(m_process->processId()));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.read(4096);
    // The command name, in parentheses, may hold spaces; utime is the 12th field after it.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() < 15)
        return -1;
    qint64 ticks = 0;
    for (int i = 11; i <= 14; ++i)
        ticks += fields.at(i).toLongLong();
    return ticks;
}

void ToolRunner::checkStall()
{
    if (!isRunning() || m_aborting || m_stalled) {
        m_stallTimer->stop();
        return;
    }
    // A tool that computes without a word is working; one that neither speaks nor computes hangs.
    const qint64 ticks = processorTicks();
    if (ticks != m_ticks) {
        m_ticks = ticks;
        m_sinceActivity.start();
        return;
    }
    const int seconds = stallSeconds();
    if (m_sinceActivity.elapsed() < qint64(seconds) * 1000)
        return;
    m_stallTimer->stop();
    m_stalled = true;
    m_result.outcome = ToolResult::Outcome::Stalled;
    m_result.reason = tr("%1 made no progress for %2 s").arg(toolName()).arg(seconds);
    emit sendInfos(m_result.reason);
    m_process->kill();
}

void ToolRunner::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    m_stallTimer->stop();
    if (m_stalled) {
        emit finished(-1);
        return;
    }
    if (m_aborting) {
        m_aborting = false;
        m_result.outcome = ToolResult::Outcome::Aborted;
        aborted();
        emit finished(-1);
        return;
    }
    const int result = runResult(exitCode, exitStatus);
    if (result == NextCall)
        return;
    if (result < 0 && m_result.succeeded()) {
        // Judged a failure by its output (x264's "[error]" at exit code 0).
        m_result.outcome =
            exitStatus == QProcess::CrashExit ? ToolResult::Outcome::Crashed : ToolResult::Outcome::Failed;
        m_result.exitCode = exitStatus == QProcess::CrashExit ? 0 : exitCode;
        m_result.signal = exitStatus == QProcess::CrashExit ? exitCode : 0;
    } else if (result >= 0 && m_result.outcome == ToolResult::Outcome::Ok && !m_result.warnings.isEmpty()) {
        m_result.outcome = ToolResult::Outcome::Warnings;
    }
    emit finished(result);
}

void ToolRunner::processError(QProcess::ProcessError error)
{
    // A tool that cannot be started never finishes: report it so the job resets instead of waiting.
    if (error != QProcess::FailedToStart)
        return;
    m_stallTimer->stop();
    // The locator gives the bare name of a tool it found nowhere.
    const QFileInfo program(m_program);
    m_result.outcome = ToolResult::Outcome::NotStarted;
    m_result.reason =
        program.isAbsolute() && program.exists()
            ? tr("%1 could not be started: %2").arg(toolName(), m_process->errorString())
            : tr("%1 was not found (neither beside clipwright nor on the search path)").arg(toolName());
    startFailed(m_process->errorString());
    emit finished(-1);
}

void ToolRunner::startFailed(const QString &reason)
{
    emit sendInfos(tr("%1 could not be started: %2").arg(m_program, reason));
}
