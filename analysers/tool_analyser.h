#pragma once

#include "runners/output_lines.h"
#include "runners/tool_runner.h"

// Base of the analysers: reads the tool's output line by line as it arrives and ends every run
// with finished(0) or with finished(-1) and one line, failure(), that says why. Lines on standard
// error are the tool's error lines of result().
class ToolAnalyser : public ToolRunner
{
    Q_OBJECT

public:
    // Why the last run failed, naming the tool; empty after a success. A tool not found or stalled says so.
    QString failure() const { return result().failureText(); }

protected:
    // toolName names the tool in the failure lines ("mkvinfo crashed").
    ToolAnalyser(const QString &toolName, QObject *parent);

    // Starts one call of the run with empty line buffers; a further call keeps the warnings so far.
    void startCall(const QString &callPrefix, const ToolCall &call, bool firstCall = true);
    // Logs the reason, makes it the failure() line and returns -1 for analysisResult().
    int fail(const QString &reason);
    // "<tool> failed (exit code N)", followed by ": detail", or else by ": <the tool's last error line>".
    QString exitFailure(int exitCode, const QString &detail = QString()) const;

    // One complete line of standard output, without its line end.
    virtual void readLine(const QString &line) = 0;
    // One complete line of standard error; the default logs it when it is not blank.
    virtual void readErrorLine(const QString &line);
    // All standard output of a chunk has been read.
    virtual void chunkRead() {}
    // The tool exited normally with exitCode and all its output was read: 0, fail(...) or NextCall.
    virtual int analysisResult(int exitCode) = 0;

    const QString m_toolName;

private:
    void handleStandardOutput() override;
    void handleStandardError() override;
    int runResult(int exitCode, QProcess::ExitStatus exitStatus) override;
    void errorLine(const QString &line);
    void startFailed(const QString &reason) override;
    void aborted() override;

    OutputLines m_output;
    OutputLines m_errors;
};
