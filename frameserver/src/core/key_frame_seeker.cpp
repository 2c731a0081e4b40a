/*
 * Decodes one video stream with libavformat and libavcodec and reads it by frame number: frames
 * map to presentation timestamps given at open, and read finds the key frame at or before the
 * wanted frame, seeks there and decodes forward until the picture with the wanted timestamp comes
 * out. Reads further ahead in the same group of pictures continue decoding instead of seeking.
 * Pictures shown before the wanted frame that nothing refers to are skipped by the decoder. Static
 * helpers inspect a file before a seeker is opened: leading pictures, an H.264 start without IDR,
 * and the first picture's size and format.
 */
#include "key_frame_seeker.h"

#include "ffms_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

namespace frameserver {

namespace {

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct FormatCloser
{
    // The deleter takes its own copy of the pointer because avformat_close_input needs an address
    // to clear.
    void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};
using FormatPointer = std::unique_ptr<AVFormatContext, FormatCloser>;

// The file opened with every stream but the one given discarded; null with error when it cannot be read.
FormatPointer openStream(const std::string &path, int stream, std::string &error)
{
    AVFormatContext *raw = nullptr;
    const int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        error = "cannot open " + path + ": " + avError(ret);
        return nullptr;
    }
    FormatPointer format(raw);
    // With the other streams discarded, av_read_frame returns packets of the chosen stream only.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return format;
}

} // namespace

KeyFrameSeeker::~KeyFrameSeeker()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_codec);
    avformat_close_input(&m_format);
}

bool KeyFrameSeeker::hasLeadingPictures(const std::string &path, int stream, std::string &error)
{
    const FormatPointer format = openStream(path, stream, error);
    // On a file that cannot be opened the result is false with error set, so callers tell "none"
    // from "failed" by error.
    if (!format)
        return false;
    AVPacket *packet = av_packet_alloc();
    // A non-key packet whose pts is below the last key packet's pts is shown before that key frame
    // though stored after it, which makes it a leading picture. Example: a key at pts 100 followed
    // by a packet at pts 90. The scan stops at the first one found or at the end of the file.
    int64_t keyTimestamp = AV_NOPTS_VALUE;
    bool leading = false;
    while (!leading && av_read_frame(format.get(), packet) >= 0) {
        if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE) {
            if (packet->flags & AV_PKT_FLAG_KEY)
                keyTimestamp = packet->pts;
            else if (keyTimestamp != AV_NOPTS_VALUE && packet->pts < keyTimestamp)
                leading = true;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return leading;
}

bool KeyFrameSeeker::startsWithoutIdr(const std::string &path, int stream, std::string &error)
{
    const FormatPointer format = openStream(path, stream, error);
    if (!format)
        return false;
    // An index outside the file or a codec other than H.264 gives false without an error.
    if (stream < 0 || stream >= int(format->nb_streams) ||
        format->streams[stream]->codecpar->codec_id != AV_CODEC_ID_H264)
        return false;
    const AVCodecParameters *parameters = format->streams[stream]->codecpar;
    // avcC extradata: NAL units with a length prefix; none: Annex B start codes.
    const int lengthSize = parameters->extradata_size >= 7 && parameters->extradata[0] == 1
                               ? (parameters->extradata[4] & 3) + 1
                               : 0;
    AVPacket *packet = av_packet_alloc();
    bool idr = false;
    bool found = false;
    while (!found && av_read_frame(format.get(), packet) >= 0) {
        // Only the stream's first key packet is examined; found ends the loop after it.
        if (packet->stream_index == stream && (packet->flags & AV_PKT_FLAG_KEY)) {
            found = true;
            const uint8_t *data = packet->data;
            const int size = packet->size;
            for (int at = 0; at < size && !idr;) {
                int nal = -1;
                // Length-prefixed unit: the length is read big-endian, the NAL type is the low 5
                // bits of the header byte, and the jump over the unit is clamped to the packet's
                // end.
                if (lengthSize > 0) {
                    int64_t length = 0;
                    for (int k = 0; k < lengthSize && at + k < size; ++k)
                        length = (length << 8) | data[at + k];
                    at += lengthSize;
                    if (at < size)
                        nal = data[at] & 0x1f;
                    at += int(std::min<int64_t>(length, size - at));
                } else if (at + 3 < size && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
                    nal = data[at + 3] & 0x1f;
                    at += 3;
                } else {
                    ++at;
                }
                // In H.264 NAL type 5 is an IDR slice; the scan stops as soon as one is seen.
                idr = nal == 5;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // True only when the first key packet holds no IDR slice; no key packet at all gives false.
    return found && !idr;
}

bool KeyFrameSeeker::probe(const std::string &path, int stream, int &width, int &height, int &pixelFormat,
                           std::string &error)
{
    const FormatPointer format = openStream(path, stream, error);
    if (!format)
        return false;
    if (stream < 0 || stream >= int(format->nb_streams)) {
        error = "no stream " + std::to_string(stream) + " in " + path;
        return false;
    }
    const AVCodecParameters *parameters = format->streams[stream]->codecpar;
    const AVCodec *decoder = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext *codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    bool found = false;
    if (codec && packet && frame && avcodec_parameters_to_context(codec, parameters) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
        bool draining = false;
        // Packets are read only when the decoder returns EAGAIN; at the end of the file a null
        // packet drains it, and any further non-picture result ends the probe without a picture.
        while (!found) {
            const int received = avcodec_receive_frame(codec, frame);
            if (received == 0) {
                found = true;
                break;
            }
            if (received != AVERROR(EAGAIN) || draining)
                break;
            if (av_read_frame(format.get(), packet) < 0) {
                draining = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            // Leading pictures without their references may be refused; the pictures after them count.
            if (packet->stream_index == stream)
                avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }
    // Size and pixel format come from the first decoded picture, not from the stream parameters.
    if (found) {
        width = frame->width;
        height = frame->height;
        pixelFormat = frame->format;
    } else {
        error = "no picture of " + path + " could be decoded";
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    return found;
}

std::unique_ptr<KeyFrameSeeker> KeyFrameSeeker::open(const std::string &path, int stream, int threads,
                                                     int width, int height, std::vector<int64_t> timestamps,
                                                     std::vector<bool> keyFrames, std::string &error)
{
    // On any failure below, the unique_ptr destroys the partly built seeker, whose destructor
    // frees whatever members were already allocated.
    std::unique_ptr<KeyFrameSeeker> seeker(new KeyFrameSeeker);
    seeker->m_width = width;
    seeker->m_height = height;
    int ret = avformat_open_input(&seeker->m_format, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        error = "cannot open " + path + ": " + avError(ret);
        return nullptr;
    }
    if (stream < 0 || stream >= int(seeker->m_format->nb_streams)) {
        error = "no stream " + std::to_string(stream) + " in " + path;
        return nullptr;
    }
    const AVCodecParameters *parameters = seeker->m_format->streams[stream]->codecpar;
    const AVCodec *decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder) {
        error = "no decoder for the video of " + path;
        return nullptr;
    }
    seeker->m_codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(seeker->m_codec, parameters);
    // Unless the script asks for threads, one: a jump decodes mostly reference pictures one after the
    // other, as fast on one thread as on frame threads, which only cost processor time and memory; the
    // reads after it still run at hundreds of 720p frames per second, far ahead of x264.
    seeker->m_codec->thread_count = threads > 0 ? threads : 1;
    ret = avcodec_open2(seeker->m_codec, decoder, nullptr);
    if (ret < 0) {
        error = "cannot open the decoder for " + path + ": " + avError(ret);
        return nullptr;
    }
    for (unsigned i = 0; i < seeker->m_format->nb_streams; ++i)
        seeker->m_format->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    seeker->m_stream = stream;
    seeker->m_packet = av_packet_alloc();
    seeker->m_frame = av_frame_alloc();
    // Decoded pictures are identified by timestamp alone, so each timestamp must belong to exactly
    // one frame; a duplicate makes open fail.
    for (size_t i = 0; i < timestamps.size(); ++i) {
        if (!seeker->m_frameOfTimestamp.emplace(timestamps[i], int(i)).second) {
            error = "frames of " + path + " share a timestamp; exact seeking is impossible";
            return nullptr;
        }
    }
    seeker->m_timestamps = std::move(timestamps);
    seeker->m_keyFrames = std::move(keyFrames);
    return seeker;
}

bool KeyFrameSeeker::seekToKeyFrame(int key, std::string &error)
{
    // Seeking to a time lands on the key frame at or before it; when a container has no index entry
    // there, start from the beginning: slower, still exact.
    int ret = av_seek_frame(m_format, m_stream, m_timestamps[key], AVSEEK_FLAG_BACKWARD);
    if (ret < 0)
        ret = av_seek_frame(m_format, m_stream, m_timestamps.front(), AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    if (ret < 0) {
        error = "seeking failed: " + avError(ret);
        return false;
    }
    // Pictures still buffered belong to the old position and are flushed. Afterwards no key packet
    // has been seen, m_position marks nothing decoded yet at this key, and frames before key count
    // as unreliable.
    avcodec_flush_buffers(m_codec);
    m_flushing = false;
    m_keySeen = false;
    m_position = key - 1;
    m_firstReliable = key;
    return true;
}

bool KeyFrameSeeker::nextPicture(int &index, std::string &error)
{
    for (;;) {
        int ret = avcodec_receive_frame(m_codec, m_frame);
        if (ret == 0) {
            // best_effort_timestamp stands in when pts is missing. Pictures with unknown
            // timestamps, or of frames before m_firstReliable (such as leading pictures decoded
            // without their references), are discarded.
            const int64_t ts = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
            const auto it = m_frameOfTimestamp.find(ts);
            if (it == m_frameOfTimestamp.end() || it->second < m_firstReliable) {
                av_frame_unref(m_frame);
                continue;
            }
            index = it->second;
            return true;
        }
        if (ret == AVERROR_EOF) {
            error = "the decoder ended early";
            return false;
        }
        if (ret != AVERROR(EAGAIN)) {
            error = "decoding failed: " + avError(ret);
            return false;
        }
        // Once draining, EAGAIN means no more pictures will come.
        if (m_flushing) {
            error = "the decoder ended early";
            return false;
        }
        ret = av_read_frame(m_format, m_packet);
        if (ret < 0) {
            // At the end of the file a null packet starts draining, so the pictures the decoder
            // still holds come out.
            m_flushing = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_stream) {
            // Packets before the first key packet after a seek lack their references and are
            // dropped.
            if (!m_keySeen && !(m_packet->flags & AV_PKT_FLAG_KEY)) {
                av_packet_unref(m_packet);
                continue;
            }
            if (!m_keySeen) {
                m_keySeen = true;
                // Landed behind the wanted key frame (no index entry before it): the pictures up to the
                // next key frame could be leading pictures of this one, so start over from the top.
                if (m_packet->pts != AV_NOPTS_VALUE && m_firstReliable > 0 &&
                    m_packet->pts > m_timestamps[m_firstReliable]) {
                    av_packet_unref(m_packet);
                    const int reliable = m_firstReliable;
                    if (!seekToKeyFrame(0, error))
                        return false;
                    // seekToKeyFrame(0) reset m_firstReliable to 0; the earlier bound is put back
                    // so pictures before the wanted key frame stay discarded while decoding from
                    // the start.
                    m_firstReliable = reliable;
                    m_position = -1;
                    continue;
                }
            }
            // Pictures shown before the wanted frame that no other picture refers to need no decoding.
            const auto frame = m_frameOfTimestamp.find(m_packet->pts);
            // Example: wanting frame 10 after a seek to key frame 8, the packet of frame 9 is sent
            // with AVDISCARD_NONREF, so the decoder may skip it; packets of frame 10 or later, or
            // with unknown timestamps, are decoded in full.
            m_codec->skip_frame = frame != m_frameOfTimestamp.end() && frame->second < m_wanted
                                      ? AVDISCARD_NONREF
                                      : AVDISCARD_DEFAULT;
            // Broken references in leading pictures make the decoder complain; those pictures are dropped.
            avcodec_send_packet(m_codec, m_packet);
        }
        av_packet_unref(m_packet);
    }
}

bool KeyFrameSeeker::decodeUntil(int n, std::string &error)
{
    // m_wanted steers the skip_frame choice in nextPicture.
    m_wanted = n;
    for (;;) {
        int index = -1;
        if (!nextPicture(index, error)) {
            m_position = -1;
            error = "frame " + std::to_string(n) + " could not be decoded (" + error + ")";
            return false;
        }
        m_position = index;
        if (index == n)
            return true;
        av_frame_unref(m_frame);
        // Pictures come out in presentation order, so an index past n means frame n was lost;
        // m_position = -1 forces a seek on the next read.
        if (index > n) {
            m_position = -1;
            error = "frame " + std::to_string(n) + " is missing from the decoded stream";
            return false;
        }
    }
}

bool KeyFrameSeeker::read(int n, uint8_t *const planes[3], const int pitches[3], std::string &error)
{
    if (n < 0 || n >= int(m_timestamps.size())) {
        error = "frame " + std::to_string(n) + " does not exist";
        return false;
    }
    int key = n;
    // Walks back to the nearest key frame; frame 0 serves as one when none is marked before n.
    while (key > 0 && !m_keyFrames[key])
        --key;
    // Continue decoding when the wanted frame lies ahead in the same group of pictures.
    bool seek = m_position < 0 || n <= m_position || key > m_position + 1;
    for (;;) {
        if (seek && !seekToKeyFrame(key, error))
            return false;
        if (decodeUntil(n, error))
            break;
        // Right after a key frame with leading pictures the decoder may hold back pictures it does not
        // trust yet; start one group earlier so that it has settled when it reaches the wanted frame.
        if (seek && key == 0)
            return false;
        // The retry starts at the key frame before the one that failed.
        if (seek) {
            --key;
            while (key > 0 && !m_keyFrames[key])
                --key;
        }
        seek = true;
    }
    // Only 8-bit 4:2:0 (including full-range YUVJ) or 10-bit little-endian 4:2:0 at the probed
    // size fits the caller's planes; copyRow widens 10-bit samples to 16 bits.
    const bool tenBit = m_frame->format == AV_PIX_FMT_YUV420P10LE;
    const bool fits =
        (m_frame->format == AV_PIX_FMT_YUV420P || m_frame->format == AV_PIX_FMT_YUVJ420P || tenBit) &&
        m_frame->width == m_width && m_frame->height == m_height;
    if (!fits) {
        av_frame_unref(m_frame);
        error = "frame " + std::to_string(n) + " changed its size or pixel format";
        return false;
    }
    for (int p = 0; p < 3; ++p) {
        // Chroma planes have half the rows and half the samples of the luma plane, e.g. 960x540
        // for a 1920x1080 picture.
        const int rows = p == 0 ? m_frame->height : m_frame->height / 2;
        const int samples = p == 0 ? m_frame->width : m_frame->width / 2;
        for (int y = 0; y < rows; ++y)
            copyRow(planes[p] + size_t(y) * pitches[p], m_frame->data[p] + size_t(y) * m_frame->linesize[p],
                    samples, tenBit);
    }
    // m_position stays at n, so a following read of n+1 continues decoding without a seek.
    av_frame_unref(m_frame);
    return true;
}

} // namespace frameserver
