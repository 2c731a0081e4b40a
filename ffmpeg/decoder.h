#pragma once

#include "ffmpeg/av_pointers.h"
#include "ffmpeg/decoder_log.h"

// Where a Decoder's packets come from.
class PacketSource
{
public:
    enum class Next : char
    {
        Packet, // packet holds the next one to decode
        End,    // the stream is over: the decoder lets out the pictures it still holds
        Stop,   // decoding stops here with the pictures held, to go on later or be drained
    };

    virtual ~PacketSource() = default;
    // Puts the next packet into packet; the decoder unreferences it once sent.
    virtual Next next(AVPacket *packet) = 0;
    // What sending the packet, or the end of the stream, gave (FFmpeg's result); false ends decoding
    // as failed.
    virtual bool sent(int result, bool end)
    {
        (void)end;
        return result >= 0;
    }
};

// One decoder fed as FFmpeg's doc/examples/decode_video.c feeds it: send a packet, receive the
// pictures it gives, and at the end of the stream drain the pictures it holds. What the decoder and
// the demuxers opened with log() report at error level is collected there.
class Decoder
{
public:
    enum class Result : char
    {
        Frame,   // frame() holds the next picture
        End,     // every picture is out
        Stopped, // the source stopped
        Failed,  // error() says why
    };

    Decoder();
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Opens FFmpeg's decoder for a stream's parameters, or for a codec. It runs on one thread: frame
    // threads log through copies of the context, and a complaint must belong to the packet that
    // caused it. FFmpeg's result; AVERROR_DECODER_NOT_FOUND when no decoder takes the parameters.
    int open(const AVCodecParameters *parameters, AVRational packetTimeBase);
    int open(AVCodecID codec);
    bool isOpen() const { return m_codec != nullptr; }
    // Frees the decoder and the pictures it holds.
    void close();
    AVCodecContext *context() const { return m_codec.get(); }
    DecoderLog &log() { return m_log; }

    // The next picture into frame(), valid until the next call; packets come from source as the
    // decoder wants them.
    Result next(PacketSource &source);
    AVFrame *frame() const { return m_frame.get(); }
    // FFmpeg's result that ended next() with Failed.
    int error() const { return m_error; }
    // Forgets the pictures held, for packets from another place in the stream.
    void flush();

private:
    int open(const AVCodec *decoder, const AVCodecParameters *parameters, const AVRational *packetTimeBase);
    Result failed(int result);

    DecoderLog m_log; // first: the contexts that log to it go before it
    CodecPointer m_codec;
    FramePointer m_frame;
    PacketPointer m_packet;
    bool m_draining = false;
    int m_error = 0;
};

// A stream that is over: the decoder lets out the pictures it holds.
class EndOfStream : public PacketSource
{
public:
    Next next(AVPacket *) override { return Next::End; }
};
