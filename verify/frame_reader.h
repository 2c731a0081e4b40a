#pragma once

#include "ffmpeg/decoder.h"
#include "ffmpeg/demuxer.h"
#include "verify/media_index.h"

#include <QString>
#include <QStringList>

// Decodes the video frames of a file by display index: forward from where it stands, or from the
// key frame at or before the wanted frame when that is nearer. Errors FFmpeg reports while decoding
// are collected per output frame; those of leading pictures that belong before the key frame a seek
// started at are not (they cannot decode from there in any player).
class FrameReader : private PacketSource
{
public:
    struct DecodeError
    {
        int frame = -1; // display index of the packet or frame it concerns
        QString message;
    };

    explicit FrameReader(const MediaIndex &index);
    ~FrameReader() override;
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    bool open(const QString &path);
    // For a reader whose pictures are not compared: their samples may then be off.
    void skipDeblocking();
    QString error() const { return m_error; }

    // The decoded frame shown at displayIndex, valid until the next call; nullptr with error() when
    // it could not be decoded.
    const AVFrame *frame(int displayIndex);

    QList<DecodeError> takeDecodeErrors();
    int decodedFrames() const { return m_decodedFrames; }

private:
    bool seekTo(int displayIndex);
    bool decodeNext(); // the next frame into the decoder's; false at the end or on failure
    // The next video packet of the file.
    Next next(AVPacket *packet) override;
    bool sent(int result, bool end) override;
    void collectLog(int frame);

    const MediaIndex &m_index;
    Decoder m_decoder;
    Demuxer m_demuxer;  // after the decoder: its log outlives the demuxer
    int m_current = -1; // display index held in the decoder's frame, -1 for none
    int m_wanted = -1;  // display index asked for; no picture before it that others do not refer to is needed
    bool m_positioned = false;
    qint64 m_seekKeyPts = 0;
    int m_packetFrame = -1; // display index of the packet sent last
    qint64 m_packetPts = 0; // and its timestamp
    QString m_error;
    QList<DecodeError> m_errors;
    int m_decodedFrames = 0;
};
