/*
 * Wraps an AVFormatContext: open attaches the log and any custom input before FFmpeg probes the
 * file, and the other calls query streams, choose which are read, read packets and seek, each
 * passing FFmpeg's result on.
 */
#include "ffmpeg/demuxer.h"

#include "ffmpeg/decoder_log.h"

int Demuxer::open(const QString &path, DecoderLog &log, const char *format, AVIOContext *input)
{
    // Reopening drops the earlier file first.
    m_format.reset();
    AVFormatContext *opened = avformat_alloc_context();
    if (!opened)
        return AVERROR(ENOMEM);
    log.attach(opened);
    if (input) {
        opened->pb = input;
        opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    const AVInputFormat *forced = format ? av_find_input_format(format) : nullptr;
    // On failure FFmpeg frees the context and leaves the pointer null.
    const int result = avformat_open_input(&opened, path.toUtf8().constData(), forced, nullptr);
    // Kept even when the open fails, so that isOpen() then reports false.
    m_format.reset(opened);
    return result;
}

int Demuxer::findStreamInfo()
{
    return avformat_find_stream_info(m_format.get(), nullptr);
}

int Demuxer::streamCount() const
{
    return m_format ? int(m_format->nb_streams) : 0;
}

AVStream *Demuxer::stream(int index) const
{
    // Out of range, including any index on a closed demuxer, gives null.
    return index >= 0 && index < streamCount() ? m_format->streams[index] : nullptr;
}

int Demuxer::firstVideoStream() const
{
    for (int i = 0; i < streamCount(); ++i) {
        const AVStream *candidate = m_format->streams[i];
        if (candidate->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(candidate->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return i;
    }
    return -1;
}

void Demuxer::readOnly(int stream)
{
    // Discarded streams' packets never come out of read(); for example, readOnly(0) on a file of
    // three streams leaves only stream 0's packets.
    for (int i = 0; i < streamCount(); ++i)
        m_format->streams[i]->discard = i == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

int Demuxer::read(AVPacket *packet)
{
    return av_read_frame(m_format.get(), packet);
}

int Demuxer::seek(int stream, qint64 pts)
{
    return av_seek_frame(m_format.get(), stream, pts, AVSEEK_FLAG_BACKWARD);
}
