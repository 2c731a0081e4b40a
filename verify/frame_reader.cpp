/*
 * Gives decoded frames by display index, with the MediaIndex mapping timestamps to display indices
 * and naming key frames. frame() chooses between decoding on and seekTo. decodeNext pulls frames
 * through m_decoder.next(*this), handing over this reader as the PacketSource: its next() supplies
 * video packets and its sent() takes each send result. m_wanted lets next() skip non-reference
 * pictures shown before the target, and m_seekKeyPts decides which errors are kept. open must
 * succeed before frame is used.
 */
#include "verify/frame_reader.h"

#include "ffmpeg/av_error.h"

FrameReader::FrameReader(const MediaIndex &index) : m_index(index) {}

FrameReader::~FrameReader() = default;

bool FrameReader::open(const QString &path)
{
    // The demuxer reports into the decoder's log, so its errors join the decoder's.
    int result = m_demuxer.open(path, m_decoder.log());
    if (result < 0) {
        m_error = QStringLiteral("Cannot open %1: %2").arg(path, avErrorText(result));
        return false;
    }
    const AVStream *stream = m_demuxer.stream(m_index.videoStream());
    if (!stream) {
        m_error = QStringLiteral("No decoder for the video of %1").arg(path);
        return false;
    }
    result = m_decoder.open(stream->codecpar, stream->time_base);
    if (result == AVERROR_DECODER_NOT_FOUND) {
        m_error = QStringLiteral("No decoder for the video of %1").arg(path);
        return false;
    }
    if (result == AVERROR(ENOMEM)) {
        m_error = QStringLiteral("Out of memory");
        return false;
    }
    if (result < 0) {
        m_error = QStringLiteral("Cannot open the decoder for %1: %2").arg(path, avErrorText(result));
        return false;
    }
    m_demuxer.readOnly(m_index.videoStream());
    return true;
}

void FrameReader::skipDeblocking()
{
    // This has an effect only once open has opened the decoder.
    if (m_decoder.isOpen())
        m_decoder.context()->skip_loop_filter = AVDISCARD_ALL;
}

const AVFrame *FrameReader::frame(int displayIndex)
{
    if (displayIndex < 0 || displayIndex >= m_index.frames().size()) {
        m_error = QStringLiteral("There is no frame %1").arg(displayIndex);
        return nullptr;
    }
    // Asking again for the frame already held decodes nothing.
    if (m_current == displayIndex)
        return m_decoder.frame();
    m_wanted = displayIndex;
    // Decoding on is cheaper than a seek unless a key frame lies between here and there.
    const int key = m_index.keyFrameAtOrBefore(displayIndex);
    // The reader seeks when nothing is positioned yet, when going back, or when a key frame lies
    // past the next frame. Example: holding frame 10, asking for 12 with its key at 8 decodes on;
    // asking for 40 with its key at 30 seeks.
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
    // The loop can stop past displayIndex when the decoder gives a later frame without ever giving
    // the wanted one.
    if (m_current != displayIndex) {
        m_error = QStringLiteral("Frame %1 was never decoded (the decoder went on with frame %2)")
                      .arg(displayIndex)
                      .arg(m_current);
        return nullptr;
    }
    return m_decoder.frame();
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
    // Example: key frame 48 is not IDR and the key before it is 24. Decoding starts at 24, while
    // m_seekKeyPts is frame 48's pts, so problems in pictures before 48 are not reported.
    if (key > 0 && !m_index.frames().at(key).idr)
        start = qMax(0, m_index.keyFrameAtOrBefore(key - 1));
    m_seekKeyPts = m_index.frames().at(key).pts;
    const qint64 startPts = m_index.frames().at(start).pts;
    const int result = m_demuxer.seek(m_index.videoStream(), startPts);
    if (result < 0) {
        m_error = QStringLiteral("Cannot seek to frame %1: %2").arg(start).arg(avErrorText(result));
        return false;
    }
    // Flushing drops frames of the old position, and the log's earlier lines are discarded along
    // with them.
    m_decoder.flush();
    m_decoder.log().take();
    m_positioned = true;
    m_current = -1;
    return true;
}

bool FrameReader::decodeNext()
{
    for (;;) {
        const Decoder::Result result = m_decoder.next(*this);
        if (result == Decoder::Result::Failed) {
            m_error = QStringLiteral("Decoding failed: %1").arg(avErrorText(m_decoder.error()));
            return false;
        }
        if (result != Decoder::Result::Frame)
            return false;
        ++m_decodedFrames;
        const AVFrame *frame = m_decoder.frame();
        const qint64 pts = frame->best_effort_timestamp;
        const int index = m_index.displayIndexOf(pts);
        // A frame the index does not know is recorded against the next expected index and then
        // skipped.
        if (index < 0) {
            m_errors << DecodeError{m_current + 1,
                                    QStringLiteral("decoded a frame with the unknown timestamp %1").arg(pts)};
            continue;
        }
        // Damage counts only from the seek key frame on.
        if (pts >= m_seekKeyPts && ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags))
            m_errors << DecodeError{index, QStringLiteral("the decoder marked the frame as damaged")};
        // Leading pictures of the seek key frame come out behind it; they are not wanted.
        if (index <= m_current)
            continue;
        m_current = index;
        return true;
    }
}

PacketSource::Next FrameReader::next(AVPacket *packet)
{
    for (;;) {
        const int result = m_demuxer.read(packet);
        if (result < 0) {
            // End of file ends quietly; any other read error is recorded and then also ends the
            // reading.
            if (result != AVERROR_EOF)
                m_errors << DecodeError{m_current + 1,
                                        QStringLiteral("reading failed: %1").arg(avErrorText(result))};
            return Next::End;
        }
        if (packet->stream_index != m_index.videoStream()) {
            av_packet_unref(packet);
            continue;
        }
        m_packetPts = packet->pts;
        m_packetFrame = m_index.displayIndexOf(m_packetPts);
        // Pictures shown before the wanted one that no other picture refers to need no decoding.
        m_decoder.context()->skip_frame =
            m_packetFrame >= 0 && m_packetFrame < m_wanted ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        return Next::Packet;
    }
}

bool FrameReader::sent(int result, bool end)
{
    if (end) {
        collectLog(m_current + 1);
        return true;
    }
    // EAGAIN means the decoder wants its frames taken first, so it is not recorded as a fault.
    if (result < 0 && result != AVERROR(EAGAIN))
        m_errors << DecodeError{m_packetFrame,
                                QStringLiteral("decoding failed: %1").arg(avErrorText(result))};
    // Messages about packets before the seek key frame are dropped; the rest are filed under that
    // packet's frame.
    if (m_packetPts < m_seekKeyPts)
        m_decoder.log().take();
    else
        collectLog(m_packetFrame);
    return true;
}

void FrameReader::collectLog(int frame)
{
    for (const QString &line : m_decoder.log().take())
        m_errors << DecodeError{frame, line};
}

QList<FrameReader::DecodeError> FrameReader::takeDecodeErrors()
{
    QList<DecodeError> errors;
    // Swapping hands over the list and leaves the reader's own list empty.
    errors.swap(m_errors);
    return errors;
}
