/*
 * Runs one FFmpeg decoder: both public open calls go through a private one that builds the
 * context, frame and packet, and next() loops receiving pictures, pulling a packet from the
 * PacketSource only when the decoder asks for more. m_draining links the calls: it is set once the
 * end is sent, and cleared by open and flush.
 */
#include "ffmpeg/decoder.h"

Decoder::Decoder() = default;

Decoder::~Decoder() = default;

int Decoder::open(const AVCodecParameters *parameters, AVRational packetTimeBase)
{
    return open(avcodec_find_decoder(parameters->codec_id), parameters, &packetTimeBase);
}

int Decoder::open(AVCodecID codec)
{
    return open(avcodec_find_decoder(codec), nullptr, nullptr);
}

int Decoder::open(const AVCodec *decoder, const AVCodecParameters *parameters,
                  const AVRational *packetTimeBase)
{
    // Any earlier context goes first; a failure below leaves isOpen() false.
    close();
    m_draining = false;
    m_codec.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    // A codec with no decoder, or parameters the context refuses, both end as
    // AVERROR_DECODER_NOT_FOUND.
    if (!m_codec || (parameters && avcodec_parameters_to_context(m_codec.get(), parameters) < 0)) {
        m_codec.reset();
        return AVERROR_DECODER_NOT_FOUND;
    }
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_frame || !m_packet) {
        m_codec.reset();
        return AVERROR(ENOMEM);
    }
    m_log.attach(m_codec.get());
    m_codec->thread_count = 1;
    if (packetTimeBase)
        m_codec->pkt_timebase = *packetTimeBase;
    const int result = avcodec_open2(m_codec.get(), decoder, nullptr);
    if (result < 0)
        m_codec.reset();
    return result;
}

void Decoder::close()
{
    m_codec.reset();
    if (m_frame)
        av_frame_unref(m_frame.get());
}

Decoder::Result Decoder::next(PacketSource &source)
{
    for (;;) {
        // Receiving comes before sending, so pictures already held are let out before another
        // packet is taken.
        const int received = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (received == 0)
            return Result::Frame;
        if (received == AVERROR_EOF)
            return Result::End;
        if (received != AVERROR(EAGAIN))
            return failed(received);
        // After the null packet, EAGAIN means nothing more will come; the null packet is not sent
        // a second time.
        if (m_draining)
            return Result::End;
        const PacketSource::Next step = source.next(m_packet.get());
        if (step == PacketSource::Next::Stop) {
            av_packet_unref(m_packet.get());
            return Result::Stopped;
        }
        const bool end = step == PacketSource::Next::End;
        m_draining = end;
        const int sent = avcodec_send_packet(m_codec.get(), end ? nullptr : m_packet.get());
        av_packet_unref(m_packet.get());
        if (!source.sent(sent, end))
            return failed(sent);
    }
}

void Decoder::flush()
{
    avcodec_flush_buffers(m_codec.get());
    m_draining = false;
}

Decoder::Result Decoder::failed(int result)
{
    m_error = result;
    return Result::Failed;
}
