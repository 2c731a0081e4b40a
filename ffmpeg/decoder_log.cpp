#include "ffmpeg/decoder_log.h"

#include <QSet>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstdio>

namespace {

QMutex s_registryMutex;
QSet<const void *> s_logs;

} // namespace

struct DecoderLogCallback
{
    static void log(void *object, int level, const char *format, va_list arguments)
    {
        if (level > AV_LOG_ERROR || !object)
            return;
        const AVClass *avClass = *static_cast<const AVClass **>(object);
        // Others' messages, a decoder's helpers' among them, are dropped: what counts is collected.
        void *opaque = opaqueOf(object);
        if (!opaque)
            return;
        QMutexLocker registry(&s_registryMutex);
        if (!s_logs.contains(opaque))
            return;
        char text[1024];
        std::vsnprintf(text, sizeof text, format, arguments);
        static_cast<DecoderLog *>(opaque)->append(QString::fromUtf8(text).trimmed().prepend(
            QLatin1Char('[') + QLatin1String(avClass ? avClass->item_name(object) : "?") +
            QStringLiteral("] ")));
    }

    static void *opaqueOf(void *object)
    {
        const AVClass *avClass = *static_cast<const AVClass **>(object);
        if (avClass == avcodec_get_class())
            return static_cast<AVCodecContext *>(object)->opaque;
        if (avClass == avformat_get_class())
            return static_cast<AVFormatContext *>(object)->opaque;
        return nullptr;
    }
};

void DecoderLog::install()
{
    av_log_set_callback(&DecoderLogCallback::log);
}

DecoderLog::DecoderLog()
{
    QMutexLocker registry(&s_registryMutex);
    s_logs.insert(this);
    // Set again for every log: nothing else in the process may have replaced it meanwhile.
    av_log_set_callback(&DecoderLogCallback::log);
}

DecoderLog::~DecoderLog()
{
    QMutexLocker registry(&s_registryMutex);
    s_logs.remove(this);
}

void DecoderLog::attach(AVCodecContext *context)
{
    context->opaque = this;
}

void DecoderLog::attach(AVFormatContext *context)
{
    context->opaque = this;
}

QStringList DecoderLog::take()
{
    QMutexLocker lock(&m_mutex);
    QStringList lines;
    lines.swap(m_lines);
    return lines;
}

void DecoderLog::append(const QString &line)
{
    QMutexLocker lock(&m_mutex);
    // A broken stream can repeat one complaint per macroblock; the first ones say enough.
    if (m_lines.size() < 100)
        m_lines << line;
}
