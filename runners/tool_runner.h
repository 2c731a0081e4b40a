#pragma once

#include "runners/tool_call.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>

class QTimer;

// Base of the runners that drive a tool writing files: starts the tool from an
// argument list, logs the call line, turns "Progress: " output into percent and
// the end of the process into finished(0) or finished(-1), saying how a failed run ended.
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
    // Stops the running tool: terminate, then kill after the grace period. The run ends with
    // finished(-1) once the process has gone; nothing of its output is judged.
    void abort(int graceMs = 2000);
    // What went wrong with the tool itself in the last run, naming it: not found, not started,
    // or stalled; empty otherwise. A stage that fails after it says this rather than its own words.
    QString fault() const { return m_fault; }
    // How long a tool may go with no output and no processor time before it is ended:
    // CLIPWRIGHT_TOOL_STALL_SECONDS, else five minutes.
    static int stallSeconds();

signals:
    void enableGui(bool enable);
    void sendInfos(QString infos);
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
    // run crashed or its exit code is above highestGoodCode (mkvmerge's 1 only means warnings).
    bool reportAbnormalEnd(int exitCode, QProcess::ExitStatus exitStatus, int highestGoodCode);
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
    QString m_fault;
    bool m_aborting = false;
    bool m_stalled = false;
    QTimer *m_stallTimer = nullptr;
    QElapsedTimer m_sinceActivity;
    qint64 m_ticks = -1;
};
