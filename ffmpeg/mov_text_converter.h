#pragma once

#include "ffmpeg/av_pointers.h"

class DecoderLog;

// Turns text subtitle packets (SubRip, ASS/SSA) into MP4 timed text (mov_text) as FFmpeg's own
// transcoder does: each cue decoded to its ASS form, encoded again. Times and durations stay the
// packet's; what mov_text has no place for (ASS positions, fonts, effects) is dropped by the encoder.
class MovTextConverter
{
public:
    // FFmpeg's result; AVERROR_DECODER_NOT_FOUND for a format it cannot read.
    int open(const AVCodecParameters *input, AVRational timeBase, DecoderLog &log);
    // The encoder's parameters (its sample description) for the output stream.
    int copyParameters(AVCodecParameters *output) const;
    // Converts one packet into out (pts, duration and flags kept). 0 and an empty out for a packet
    // that holds no cue; else FFmpeg's result.
    int convert(const AVPacket *in, AVPacket *out);

private:
    CodecPointer m_decoder;
    CodecPointer m_encoder;
};
