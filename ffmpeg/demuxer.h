#pragma once

#include "ffmpeg/av_pointers.h"

#include <QString>

class DecoderLog;

// One input file read packet by packet, as FFmpeg's doc/examples/demux_decode.c reads it. What the
// demuxer reports at error level goes to the log it was opened with.
class Demuxer
{
public:
    // Opens path; format names FFmpeg's demuxer to use instead of probing ("h264": a raw stream, one
    // access unit per packet in decoding order). log must outlive the demuxer. FFmpeg's result:
    // negative when the file cannot be opened. With input, the file is read through it (path then only
    // names it), and input must outlive the demuxer.
    int open(const QString &path, DecoderLog &log, const char *format = nullptr,
             AVIOContext *input = nullptr);
    // Reads the start of the file for what its header does not tell of its streams.
    int findStreamInfo();
    bool isOpen() const { return m_format != nullptr; }
    void close() { m_format.reset(); }

    AVFormatContext *context() const { return m_format.get(); }
    int streamCount() const;
    AVStream *stream(int index) const;
    // The first video stream that is not an attached picture, -1 for none: the job cuts the first
    // video track, and FFmpeg's "best" one may be another.
    int firstVideoStream() const;
    // Only the packets of stream are read; the demuxer skips the others cheaply.
    void readOnly(int stream);

    // The next packet into packet, for the caller to unreference; FFmpeg's result, AVERROR_EOF at the
    // end of the file.
    int read(AVPacket *packet);
    // To the key frame at or before pts (in the stream's time base) of stream.
    int seek(int stream, qint64 pts);

private:
    FormatPointer m_format;
};
