#pragma once

#include "runners/output_lines.h"
#include "runners/tool_runner.h"

// Common ground of the mkvextract runners: the program, where outputs go and how
// mkvextract's exit codes read (0 done, 1 done with warnings, 2 error).
class MkvExtractRunner : public ToolRunner
{
    Q_OBJECT

public:
    explicit MkvExtractRunner(QObject *parent = nullptr);

    // Path of mkvextract as it is started.
    static QString program();
    // Folder the outputs of source go to: the temporary folder, or the source's own
    // folder while no temporary folder is chosen yet.
    static QString outputFolder(const QString &source, const QString &tempFolder);
    // File name of source with its extension removed.
    static QString stemOf(const QString &source);

protected:
    // Starts a call of mkvextract with a fresh output state.
    void startExtraction(const QString &callPrefix, const ToolCall &call);

    void handleStandardOutput() override;
    void handleStandardError() override;
    int runResult(int exitCode, QProcess::ExitStatus exitStatus) override;

private:
    void keepErrorLines(const QStringList &lines);

    QStringList m_errorLines;
    OutputLines m_outputLines;
    OutputLines m_errorOutput;
};
