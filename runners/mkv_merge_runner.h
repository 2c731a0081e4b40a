#pragma once

#include "runners/output_lines.h"
#include "runners/tool_runner.h"

// Base of the runners that call mkvmerge (with --gui-mode): reads its progress, warning and error
// lines into progress() and the result, hands its other output to handleLine line by line, reports
// its error output and reads its exit codes (0 done, 1 done with warnings, 2 error).
class MkvMergeRunner : public ToolRunner
{
    Q_OBJECT

public:
    explicit MkvMergeRunner(QObject *parent = nullptr);

    // Doubles the backslashes of a path written into an mkvmerge option file.
    static QString escapeOptionPath(const QString &path);
    // Percent of a "#GUI#progress NN%" or "Progress: NN%" line, or -1.
    static int progressOfLine(const QString &line);

protected:
    // Forgets the output of an earlier run and starts the call.
    void startMkvMerge(const QString &callPrefix, const ToolCall &call);
    void handleStandardOutput() override;
    void handleStandardError() override;
    int runResult(int exitCode, QProcess::ExitStatus exitStatus) override;
    // One complete line of mkvmerge's standard output that is no progress, warning or error.
    virtual void handleLine(const QString &line) = 0;

private:
    void readLine(const QString &line);
    void reportErrorText(const QStringList &lines);

    OutputLines m_outputLines;
    OutputLines m_errorLines;
};
