#include "verify/frame_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

FrameReader::FrameReader(const MediaIndex &index) : m_index(index) {}

FrameReader::~FrameReader()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
}

bool FrameReader::open(const QString &path)
{
    m_format = avformat_alloc_context();
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_format || !m_packet || !m_frame) {
        m_error = QStringLiteral("Out of memory");
        return false;
    }
    m_log.attach(m_format);
    int result = avformat_open_input(&m_format, path.toUtf8().constData(), nullptr, nullptr);
    if (result < 0) {
        m_error = QStringLiteral("Cannot open %1: %2").arg(path, errorText(result));
        return false;
    }
    const AVStream *stream = m_format->streams[m_index.videoStream()];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    m_codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!m_codec || avcodec_parameters_to_context(m_codec, stream->codecpar) < 0) {
        m_error = QStringLiteral("No decoder for the video of %1").arg(path);
        return false;
    }
    m_log.attach(m_codec);
    // One thread: FFmpeg's frame threads log through copies of the context, and an error must be
    // tied to the packet that caused it.
    m_codec->thread_count = 1;
    m_codec->pkt_timebase = stream->time_base;
    result = avcodec_open2(m_codec, decoder, nullptr);
    if (result < 0) {
        m_error = QStringLiteral("Cannot open the decoder for %1: %2").arg(path, errorText(result));
        return false;
    }
    // Only video packets are read; the demuxer skips the rest cheaply.
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        m_format->streams[i]->discard = int(i) == m_index.videoStream() ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return true;
}

void FrameReader::skipDeblocking()
{
    if (m_codec)
        m_codec->skip_loop_filter = AVDISCARD_ALL;
}

const AVFrame *FrameReader::frame(int displayIndex)
{
    if (displayIndex < 0 || displayIndex >= m_index.frames().size()) {
        m_error = QStringLiteral("There is no frame %1").arg(displayIndex);
        return nullptr;
    }
    if (m_current == displayIndex)
        return m_frame;
    m_wanted = displayIndex;
    // Decoding on is cheaper than a seek unless a key frame lies between here and there.
    const int key = m_index.keyFrameAtOrBefore(displayIndex);
    if (!m_positioned || displayIndex < m_current || key > m_current + 1) {
        if (!seekTo(displayIndex))
            return nullptr;
    }
    while (m_current < displayIndex) {
        if (!decodeNext()) {
            if (m_error.isEmpty())
                m_error = QStringLiteral("Frame %1 was never decoded").arg(displayIndex);
            return nullptr;
        }
    }
    if (m_current != displayIndex) {
        m_error = QStringLiteral("Frame %1 was never decoded (the decoder went on with frame %2)")
                      .arg(displayIndex)
                      .arg(m_current);
        return nullptr;
    }
    return m_frame;
}

bool FrameReader::seekTo(int displayIndex)
{
    int key = m_index.keyFrameAtOrBefore(displayIndex);
    if (key < 0)
        key = 0;
    // FFmpeg shows the pictures after an open-GOP key frame (not an IDR picture) only from the first
    // one decoded after that key frame was output, and the first pictures after it may forget
    // pictures of the group before: decoding starts at the key frame before it, and what the
    // decoder says about the pictures before the wanted group is not the file's fault.
    int start = key;
    if (key > 0 && !m_index.frames().at(key).idr)
        start = qMax(0, m_index.keyFrameAtOrBefore(key - 1));
    m_seekKeyPts = m_index.frames().at(key).pts;
    const qint64 startPts = m_index.frames().at(start).pts;
    const int result = av_seek_frame(m_format, m_index.videoStream(), startPts, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        m_error = QStringLiteral("Cannot seek to frame %1: %2").arg(start).arg(errorText(result));
        return false;
    }
    avcodec_flush_buffers(m_codec);
    m_log.take();
    m_positioned = true;
    m_draining = false;
    m_current = -1;
    return true;
}

bool FrameReader::decodeNext()
{
    for (;;) {
        int result = avcodec_receive_frame(m_codec, m_frame);
        if (result == 0) {
            ++m_decodedFrames;
            const qint64 pts = m_frame->best_effort_timestamp;
            const int index = m_index.displayIndexOf(pts);
            if (index < 0) {
                m_errors << DecodeError{
                    m_current + 1, QStringLiteral("decoded a frame with the unknown timestamp %1").arg(pts)};
                continue;
            }
            if (pts >= m_seekKeyPts &&
                ((m_frame->flags & AV_FRAME_FLAG_CORRUPT) || m_frame->decode_error_flags))
                m_errors << DecodeError{index, QStringLiteral("the decoder marked the frame as damaged")};
            if (index <= m_current) {
                // Leading pictures of the seek key frame come out behind it; they are not wanted.
                continue;
            }
            m_current = index;
            return true;
        }
        if (result == AVERROR_EOF)
            return false;
        if (result != AVERROR(EAGAIN)) {
            m_error = QStringLiteral("Decoding failed: %1").arg(errorText(result));
            return false;
        }
        if (m_draining)
            return false;

        result = av_read_frame(m_format, m_packet);
        if (result < 0) {
            if (result != AVERROR_EOF)
                m_errors << DecodeError{m_current + 1,
                                        QStringLiteral("reading failed: %1").arg(errorText(result))};
            m_draining = true;
            avcodec_send_packet(m_codec, nullptr);
            collectLog(m_current + 1);
            continue;
        }
        if (m_packet->stream_index != m_index.videoStream()) {
            av_packet_unref(m_packet);
            continue;
        }
        const qint64 pts = m_packet->pts;
        const int index = m_index.displayIndexOf(pts);
        // Pictures shown before the wanted one that no other picture refers to need no decoding.
        m_codec->skip_frame = index >= 0 && index < m_wanted ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        result = avcodec_send_packet(m_codec, m_packet);
        av_packet_unref(m_packet);
        if (result < 0 && result != AVERROR(EAGAIN))
            m_errors << DecodeError{index, QStringLiteral("decoding failed: %1").arg(errorText(result))};
        if (pts < m_seekKeyPts)
            m_log.take();
        else
            collectLog(index);
    }
}

void FrameReader::collectLog(int frame)
{
    for (const QString &line : m_log.take())
        m_errors << DecodeError{frame, line};
}

QList<FrameReader::DecodeError> FrameReader::takeDecodeErrors()
{
    QList<DecodeError> errors;
    errors.swap(m_errors);
    return errors;
}
