/*
 * Converts text subtitle packets to mov_text with a decoder and an encoder context. open builds
 * both and copies the decoder's ASS header to the encoder. copyParameters describes the output
 * stream. convert decodes one packet into an AVSubtitle and encodes it into a fresh packet. open
 * must succeed before the other two are used.
 */
#include "ffmpeg/mov_text_converter.h"

#include "ffmpeg/decoder_log.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <memory>

namespace {

// Encoded cues are small; FFmpeg's own transcoder gives them the same room.
constexpr int s_cueBufferSize = 1 << 20;

// Frees the subtitle's rectangles, then the struct that convert allocated with new.
struct SubtitleFreer
{
    void operator()(AVSubtitle *subtitle) const
    {
        avsubtitle_free(subtitle);
        delete subtitle;
    }
};

} // namespace

int MovTextConverter::open(const AVCodecParameters *input, AVRational timeBase, DecoderLog &log)
{
    const AVCodec *decoder = avcodec_find_decoder(input->codec_id);
    const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_MOV_TEXT);
    if (!decoder || !encoder)
        return AVERROR_DECODER_NOT_FOUND;
    m_decoder.reset(avcodec_alloc_context3(decoder));
    m_encoder.reset(avcodec_alloc_context3(encoder));
    if (!m_decoder || !m_encoder)
        return AVERROR(ENOMEM);
    // Both contexts report into log, so it has to stay alive while they exist.
    log.attach(m_decoder.get());
    log.attach(m_encoder.get());
    int result = avcodec_parameters_to_context(m_decoder.get(), input);
    if (result < 0)
        return result;
    m_decoder->pkt_timebase = timeBase;
    if ((result = avcodec_open2(m_decoder.get(), decoder, nullptr)) < 0)
        return result;
    // The encoder takes its default style from the decoder's ASS header, as ffmpeg does.
    if (m_decoder->subtitle_header) {
        // av_mallocz's extra byte leaves a zero after the header's subtitle_header_size copied
        // bytes.
        m_encoder->subtitle_header =
            static_cast<uint8_t *>(av_mallocz(size_t(m_decoder->subtitle_header_size) + 1));
        if (!m_encoder->subtitle_header)
            return AVERROR(ENOMEM);
        memcpy(m_encoder->subtitle_header, m_decoder->subtitle_header,
               size_t(m_decoder->subtitle_header_size));
        m_encoder->subtitle_header_size = m_decoder->subtitle_header_size;
    }
    m_encoder->time_base = timeBase;
    return avcodec_open2(m_encoder.get(), encoder, nullptr);
}

int MovTextConverter::copyParameters(AVCodecParameters *output) const
{
    return avcodec_parameters_from_context(output, m_encoder.get());
}

int MovTextConverter::convert(const AVPacket *in, AVPacket *out)
{
    // out is emptied first, so a packet without a cue returns 0 with out empty.
    av_packet_unref(out);
    std::unique_ptr<AVSubtitle, SubtitleFreer> subtitle(new AVSubtitle{});
    int gotCue = 0;
    // The decoder does not change the packet; the API merely predates const.
    int result =
        avcodec_decode_subtitle2(m_decoder.get(), subtitle.get(), &gotCue, const_cast<AVPacket *>(in));
    if (result < 0)
        return result;
    // A decoded cue with no rectangles has nothing to encode and counts as no cue.
    if (!gotCue || subtitle->num_rects == 0)
        return 0;
    if ((result = av_new_packet(out, s_cueBufferSize)) < 0)
        return result;
    const int size = avcodec_encode_subtitle(m_encoder.get(), out->data, out->size, subtitle.get());
    if (size < 0) {
        av_packet_unref(out);
        return size;
    }
    // The 1 MiB packet shrinks to the bytes encoded; for example, a 40-byte cue leaves size 40.
    av_shrink_packet(out, size);
    out->pts = in->pts;
    // dts copies pts, and every cue is flagged as a key frame.
    out->dts = in->pts;
    out->duration = in->duration;
    out->flags = in->flags | AV_PKT_FLAG_KEY;
    out->stream_index = in->stream_index;
    return 0;
}
