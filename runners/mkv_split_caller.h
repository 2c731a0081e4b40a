#pragma once

#include "runners/output_lines.h"
#include "runners/tool_runner.h"

// Runs mkvmerge to split the source: the video track at key frames into one file per
// range (video mode), or the audio by time into one joined file (audio mode).
class MkvSplitCaller : public ToolRunner
{
    Q_OBJECT

public:
    explicit MkvSplitCaller(QObject *parent = nullptr);

    // parts: "a-b" frame ranges (video) or time ranges (audio).
    void split(const QString &input, const QString &output, const QStringList &parts,
               const QString &tempFolder, bool audio);
    QStringList writtenFiles() const { return m_splitFiles; }

    // The file an audio cut of output writes: in tempFolder, "_AudioCut" before the extension.
    static QString audioCutFile(const QString &output, const QString &tempFolder);
    static QString escapeOptionPath(const QString &path);

public slots:
    void setKeepIntermediate(bool keep);

signals:
    void splitFiles(QStringList splitFiles);

protected:
    void handleStandardOutput() override;
    void handleStandardError() override;
    int runResult(int exitCode, QProcess::ExitStatus exitStatus) override;
    void succeeded() override;

private:
    ToolCall createCall();
    QString optionFilePath() const;
    void handleLine(const QString &line);
    void readRemainingOutput();

    QString m_input;
    QString m_output;
    QString m_tempFolder;
    QStringList m_splitFiles;
    QStringList m_parts;
    bool m_audioMode = false;
    bool m_keepIntermediate = false;
    OutputLines m_outputLines;
    OutputLines m_errorLines;
};
