#pragma once

#include "runners/tool_call.h"

#include <QObject>
#include <QProcess>

// Runs our h264_parse over a raw H.264 stream and reports the parameter-set values the
// re-encode must reproduce when the source's encoder settings are unknown.
class H264Parser : public QObject
{
    Q_OBJECT

public:
    explicit H264Parser(QObject *parent = nullptr);

    void analyse(QString input);
    ToolCall createCall(const QString &input) const;

signals:
    void finished();
    void sendInfo(QString info);
    void refframes(int count);
    void weightedP(int value);
    void weightedB(int value);
    void bframes(int value);
    void qpMin(int value);
    void chromaOffset(int value);

private:
    void h264ParseFinished(int exitState, QProcess::ExitStatus status);
    void h264ParseError(QProcess::ProcessError error);
    void parse(const QString &dump);

    QProcess *m_process = nullptr;
};
