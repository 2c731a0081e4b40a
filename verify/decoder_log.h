#pragma once

#include <QMutex>
#include <QStringList>

struct AVCodecContext;
struct AVFormatContext;

// Collects what FFmpeg reports at error level for the demuxers and decoders attached to it, and
// keeps everything else they say off the terminal. FFmpeg has one process-wide log callback and no
// getter for it; ours hands messages of every other context to FFmpeg's default callback.
class DecoderLog
{
public:
    DecoderLog();
    ~DecoderLog();
    DecoderLog(const DecoderLog &) = delete;
    DecoderLog &operator=(const DecoderLog &) = delete;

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
