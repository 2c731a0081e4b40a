#pragma once

#include <QMutex>
#include <QStringList>

struct AVCodecContext;
struct AVFormatContext;

// Collects what FFmpeg reports at error level for the demuxers and decoders attached to it, and
// keeps everything else FFmpeg says in this process off the terminal: FFmpeg has one process-wide
// log callback, and ours drops the messages of every other context.
class DecoderLog
{
public:
    DecoderLog();
    ~DecoderLog();
    DecoderLog(const DecoderLog &) = delete;
    DecoderLog &operator=(const DecoderLog &) = delete;

    // Puts the callback in place; called once at the start of every program that uses FFmpeg's
    // libraries, so that no line of theirs reaches standard error.
    static void install();

    // The context's opaque pointer becomes this log; it must stay attached until it is freed.
    void attach(AVCodecContext *context);
    void attach(AVFormatContext *context);

    // The error lines collected since the last call.
    QStringList take();

private:
    friend struct DecoderLogCallback;
    void append(const QString &line);

    QMutex m_mutex;
    QStringList m_lines;
};
