#pragma once

#include "runners/output_lines.h"
#include "runners/tool_runner.h"

// Runs one x264 encode of a segment script through our frame server. x264 can end
// with exit code 0 after an error (a frame the frame server failed to deliver), so the
// run only counts as done when no "[error]" line came and every frame was encoded.
class X264Caller : public ToolRunner
{
    Q_OBJECT

public:
    explicit X264Caller(QObject *parent = nullptr);

    // expectedFrames: the frames the script serves; -1 when unknown (then not checked).
    void encode(const ToolCall &call, int expectedFrames = -1);

    // Percent of an x264 status line ("[45.2%] 1234/2730 frames, ... kb/s, eta ..."), or -1.
    static int progressOfLine(const QString &line);
    // N of x264's closing "encoded N frames, ..." line, or -1.
    static int encodedFramesOfLine(const QString &line);

protected:
    void handleStandardOutput() override;
    void handleStandardError() override;
    int runResult(int exitCode, QProcess::ExitStatus exitStatus) override;
    void succeeded() override;

private:
    void handleLine(const QString &line);

    OutputLines m_errorLines;
    int m_expectedFrames = -1;
    int m_encodedFrames = -1;
    bool m_errorSeen = false;
};
