#pragma once

#include "runners/tool_call.h"
#include "runners/tool_result.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>

class QTimer;

// Base of the runners that drive a tool writing files: starts the tool from an
// argument list, logs the call line, turns "Progress: " output into percent and
// the end of the process into finished(0) or finished(-1), with result() saying how the run ended.
class ToolRunner : public QObject
{
    Q_OBJECT

public:
    explicit ToolRunner(QObject *parent = nullptr);

    // runResult() of a run that goes on with a further call started from it: no finished() yet.
    static constexpr int NextCall = 1;

    // Percent of a "Progress: NN%" chunk, or -1 when the chunk is no progress output.
    static int progressOf(const QByteArray &chunk);

    bool isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }
    // The running tool's process id; 0 when none runs.
    qint64 processId() const { return isRunning() ? m_process->processId() : 0; }
    // Stops the running tool: terminate, then kill after the grace period. The run ends with
    // finished(-1) once the process has gone; nothing of its output is judged.
    void abort(int graceMs = 2000);
    // How the last run ended, once finished() came: the outcome, the tool's error and warning lines.
    const ToolResult &result() const { return m_result; }
    // What went wrong with the tool itself in the last run, naming it: not found, not started,
    // or stalled; empty otherwise. A stage that fails after it says this rather than its own words.
    QString fault() const;
    // How long a tool may go with no output and no processor time before it is ended:
    // CLIPWRIGHT_TOOL_STALL_SECONDS, else five minutes.
    static int stallSeconds();

signals:
    void sendInfos(QString infos);
    // One warning of the tool, naming it ("mkvmerge warning: ..."), as it comes.
    void sendWarning(QString warning);
    void progress(int position);
    void finished(int state);

protected:
    // Logs callPrefix + the call line and starts the call; a previous process is deleted first.
    void startProcess(const QString &callPrefix, const ToolCall &call,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    // Standard output arrived; the default forwards "Progress: " chunks.
    virtual void handleStandardOutput();
    // Standard error arrived; the default drops it.
    virtual void handleStandardError();
    // Decides the finished value of a run that ended: -1 after a crash or a non-zero exit code,
    // else 0 after succeeded(). Overridden by runners that judge the tool's output.
    virtual int runResult(int exitCode, QProcess::ExitStatus exitStatus);
    // Logs "<tool> crashed (signal N)" or "<tool> failed (exit code N)" and returns true when the
    // run crashed or its exit code is above highestGoodCode (mkvmerge's 1 only means warnings);
    // the result says so.
    bool reportAbnormalEnd(int exitCode, QProcess::ExitStatus exitStatus, int highestGoodCode);
    // An error line of the tool, kept for the result (the last one is what a failure quotes).
    void noteError(const QString &line);
    // A warning line of the tool: kept for the result and sent with sendWarning().
    void noteWarning(const QString &line);
    // The runner's own account of a failed run, which becomes the failure line; returns -1 for runResult().
    int failRun(const QString &reason);
    // A run that needed no tool: the result is a plain success.
    void clearResult() { m_result = ToolResult(); }
    // Keeps the warnings of the run so far for the next call of the same run (a run of several calls).
    void keepWarningsForNextCall() { m_keepWarnings = true; }
    // File name of the started program, as the messages name it.
    QString toolName() const;
    // Success work before finished(0) (extra signals, result lists).
    virtual void succeeded() {}
    // The tool could not be started; finished(-1) follows. The default logs the reason.
    virtual void startFailed(const QString &reason);
    // The run was stopped by abort(); finished(-1) follows.
    virtual void aborted() {}

    QProcess *m_process = nullptr;

private:
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processError(QProcess::ProcessError error);
    void checkStall();
    // Processor time the tool and its waited-for children have used, in clock ticks; -1 unknown.
    qint64 processorTicks() const;

    QString m_program;
    ToolResult m_result;
    bool m_keepWarnings = false;
    bool m_aborting = false;
    bool m_stalled = false;
    QTimer *m_stallTimer = nullptr;
    QElapsedTimer m_sinceActivity;
    qint64 m_ticks = -1;
};
