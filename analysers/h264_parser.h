#pragma once

#include "analysers/tool_analyser.h"
#include "common/source_info.h"
#include "runners/tool_call.h"

// Runs our h264_parse over a raw H.264 stream and reads the parameter-set values the
// re-encode must reproduce when the source's encoder settings are unknown.
class H264Parser : public ToolAnalyser
{
    Q_OBJECT

public:
    explicit H264Parser(QObject *parent = nullptr);

    // Ends at once with finished(-1) when rawStream is no file.
    void analyse(const QString &rawStream);
    ToolCall createCall(const QString &input) const;
    // After finished(0): the last value of each field in the stream; valid is false when the
    // stream had none of them.
    StreamParameters parameters() const { return m_parameters; }

private:
    void readLine(const QString &line) override;
    void readErrorLine(const QString &line) override;
    int analysisResult(int exitCode) override;

    StreamParameters m_parameters;
    QString m_firstError;
};
