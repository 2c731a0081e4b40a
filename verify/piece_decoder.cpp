/*
 * Decodes one raw H.264 piece. run() opens the file and the decoder and pulls the piece's units
 * through PiecePackets, numbering each one by its place in decoding order so that a picture's pts
 * leads back to its slice hash. Each picture must come out without a decoder complaint and, unless
 * the piece is uncompared, is matched with the source frame at its display place. With park, the
 * source frames of the held pictures are cloned at the piece's end and the reader is let go;
 * drain() or resume() later take the rest. finished() closes the decoder and demands the planned
 * count.
 */
#include "verify/piece_decoder.h"

#include "codec/h264_codec.h"
#include "codec/nal_walker.h"

#include "verify/frame_comparison.h"
#include "verify/frame_reader.h"
#include "verify/media_index.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <limits>

namespace {

// Whether a start-code-prefixed access unit is a picture nothing refers to (nal_ref_idc 0 on its
// slices): the pictures AVDISCARD_NONREF leaves undecoded.
bool isDisposable(const AVPacket *packet)
{
    // -1 until a slice is seen; only the first slice of the unit decides.
    int referenced = -1;
    const BitstreamCodec &codec = H264Codec::instance();
    forEachNalUnit(packet->data, packet->size, 0, [&referenced, &codec](const uint8_t *nal, int nalSize) {
        if (referenced < 0 && codec.isSlice(nal, nalSize))
            referenced = codec.isReference(nal, nalSize);
    });
    // A unit without a slice keeps -1 and is not counted as disposable.
    return referenced == 0;
}

} // namespace

// The piece's own access units, from its first to its last; parked there when asked.
class PieceDecoder::PiecePackets : public PacketSource
{
public:
    PiecePackets(PieceDecoder &decoder, bool park) : m_decoder(decoder), m_park(park) {}
    Next next(AVPacket *packet) override { return m_decoder.nextOfPiece(packet, m_park); }
    bool sent(int result, bool) override { return m_decoder.sent(result); }

private:
    PieceDecoder &m_decoder;
    const bool m_park;
};

PieceDecoder::PieceDecoder(const PieceCheckRequest &request, FrameReader &source,
                           const std::atomic<bool> &abort)
    : m_source(&source), m_abort(&abort)
{
    m_result.request = request;
}

PieceDecoder::~PieceDecoder() = default;

PieceCheckResult PieceDecoder::run(bool park)
{
    // A parked decoder is not finished: it stays open with its pictures held, for drain() or
    // resume().
    if (open() && decodeAll(park) && !m_parked)
        finished();
    return m_result;
}

qint64 PieceDecoder::parkedBytes() const
{
    if (!m_parked || !m_decoder.isOpen())
        return 0;
    const AVCodecContext *codec = m_decoder.context();
    // The size of one picture in the decoder's current format, with no padding; a negative error
    // becomes 0 below.
    const int picture = av_image_get_buffer_size(codec->pix_fmt, codec->width, codec->height, 1);
    // One picture more than the largest buffer; for example, 1920x1080 yuv420p takes 3110400
    // bytes, times 17 gives 52876800.
    return qint64(qMax(0, picture)) * (maxHeldPictures + 1);
}

void PieceDecoder::addAheadWork(int decodedFrames, qint64 ms)
{
    m_result.decodedFrames += decodedFrames;
    m_result.elapsedMs += ms;
}

bool PieceDecoder::open()
{
    // Raw H.264: the parser hands out one access unit per packet, in decoding order.
    if (m_piece.open(m_result.request.file, m_decoder.log(), "h264") < 0)
        return problem(QStringLiteral("Cannot open %1").arg(m_result.request.file));
    // The packet is kept for resume(), which reads the output's packets into it.
    m_packet.reset(av_packet_alloc());
    const int opened = m_decoder.open(AV_CODEC_ID_H264);
    if (!m_packet || opened == AVERROR(ENOMEM))
        return problem(QStringLiteral("Out of memory"));
    if (opened < 0)
        return problem(QStringLiteral("Cannot open the decoder for %1").arg(m_result.request.file));
    if (!m_result.request.compared)
        m_decoder.context()->skip_loop_filter = AVDISCARD_ALL;
    return true;
}

bool PieceDecoder::decodeAll(bool park)
{
    PiecePackets packets(*this, park);
    return decode(packets, false);
}

PacketSource::Next PieceDecoder::nextOfPiece(AVPacket *packet, bool park)
{
    // The pictures of the unit sent last are out.
    if (!m_result.unitsInDecodingOrder.isEmpty() && !complaints())
        return PacketSource::Next::Stop;
    if (*m_abort) {
        problem(QStringLiteral("Aborted"));
        return PacketSource::Next::Stop;
    }
    const int read = m_piece.read(packet);
    if (read == AVERROR_EOF) {
        m_piece.close();
        // With a successful park, Stop leaves the last pictures held in the decoder; otherwise End
        // lets them out as at the end of the stream.
        return park && this->park() ? PacketSource::Next::Stop : PacketSource::Next::End;
    }
    if (read < 0) {
        problem(QStringLiteral("Cannot read %1").arg(m_result.request.file));
        return PacketSource::Next::Stop;
    }
    bool idr = false;
    m_result.unitsInDecodingOrder << MediaIndex::sliceHash(packet->data, packet->size, 0, &idr);
    // The decoder hands each picture the time of its packet: here its place in decoding order.
    const int unit = m_result.unitsInDecodingOrder.size() - 1;
    // For example, the third unit read gets pts 2, and compare() takes its slice hash from
    // unitsInDecodingOrder[2].
    packet->pts = packet->dts = unit;
    if (!m_result.request.compared) {
        // Pictures nothing refers to need no decoding unless they may be among the last ones
        // shown: no picture is shown more than the largest picture buffer away from its place
        // in decoding order.
        const bool early = unit < m_result.request.sourceFrames.size() - 2 * maxHeldPictures;
        m_decoder.context()->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        // Only skipped early units are counted, so that outstanding() expects fewer pictures.
        if (early && packet->size > 0 && isDisposable(packet))
            ++m_skipped;
    }
    return PacketSource::Next::Packet;
}

bool PieceDecoder::park()
{
    const int out = m_result.pictures.size();
    const int held = outstanding();
    // If the count of held pictures is negative or over the buffer, or a problem is already
    // recorded, there is no park, and the caller drains at end of file instead.
    if (held < 0 || held > maxHeldPictures || !m_result.problem.isEmpty())
        return false;
    for (int i = 0; m_result.request.compared && i < held; ++i) {
        // The held pictures take the display places right after the ones already out.
        const int sourceFrame = m_result.request.sourceFrames.at(out + i);
        const AVFrame *source = m_source->frame(sourceFrame);
        m_source->takeDecodeErrors();
        if (!source)
            return problem(QStringLiteral("Source frame %1 cannot be decoded: %2")
                               .arg(sourceFrame)
                               .arg(m_source->error()));
        // A clone of its own keeps the source picture once the reader has been let go.
        m_heldSources.emplace_back(av_frame_clone(source));
        if (!m_heldSources.back())
            return problem(QStringLiteral("Out of memory"));
    }
    // A null m_source sends compare() to m_heldSources; the reader stays with its worker.
    m_source = nullptr;
    m_parked = true;
    return true;
}

PieceCheckResult PieceDecoder::drain()
{
    if (!m_parked)
        return m_result;
    m_parked = false;
    EndOfStream end;
    // EndOfStream lets the held pictures out, and finished() then checks the count.
    if (decode(end, false))
        finished();
    return m_result;
}

bool PieceDecoder::decode(PacketSource &packets, bool afterPiece)
{
    for (;;) {
        switch (m_decoder.next(packets)) {
        case Decoder::Result::Frame:
            // Each picture must first pass complaints(); either failing ends decoding with false.
            if (!complaints() || !takePicture(afterPiece))
                return false;
            break;
        case Decoder::Result::End:
            return complaints();
        case Decoder::Result::Stopped:
            // A stop counts as a success only with no problem recorded, as after a park.
            return m_result.problem.isEmpty();
        case Decoder::Result::Failed:
            return problem(QStringLiteral("Decoding %1 failed").arg(m_result.request.file));
        }
    }
}

bool PieceDecoder::sent(int result)
{
    if (result < 0)
        return problem(QStringLiteral("Decoding %1 failed").arg(m_result.request.file));
    return true;
}

bool PieceDecoder::complaints()
{
    // The log is emptied on each call, so each complaint is reported once, and only its first line
    // is quoted.
    const QStringList lines = m_decoder.log().take();
    const AVFrame *frame = m_decoder.frame();
    if (lines.isEmpty() && !(frame->flags & AV_FRAME_FLAG_CORRUPT) && !frame->decode_error_flags)
        return true;
    return problem(
        QStringLiteral("Decoding %1 reported \"%2\"")
            .arg(m_result.request.file, lines.isEmpty() ? QStringLiteral("a damaged frame") : lines.first()));
}

bool PieceDecoder::compare()
{
    const AVFrame *frame = m_decoder.frame();
    const int display = m_result.pictures.size();
    const qint64 unit = frame->pts;
    // A picture whose pts is not a unit number that was sent, or one more than planned, is a
    // problem.
    if (outstanding() <= 0 || unit < 0 || unit >= m_result.unitsInDecodingOrder.size())
        return problem(QStringLiteral("%1 holds more frames than planned").arg(m_result.request.file));
    if (!m_result.request.compared) {
        // An empty hash keeps pictures in step with the display places when nothing is compared.
        m_result.pictures << QByteArray();
        m_result.decodedFrames += 1;
        return true;
    }
    const int sourceFrame = m_result.request.sourceFrames.at(display);
    const AVFrame *source = nullptr;
    if (m_source) {
        source = m_source->frame(sourceFrame);
        m_source->takeDecodeErrors();
        if (!source)
            return problem(QStringLiteral("Source frame %1 cannot be decoded: %2")
                               .arg(sourceFrame)
                               .arg(m_source->error()));
    } else {
        // For example, with 30 planned frames and 4 held, display places 26 to 29 map to 0 to 3; a
        // place before 26 wraps around as size_t and fails the check below.
        const size_t held =
            size_t(display - (m_result.request.sourceFrames.size() - int(m_heldSources.size())));
        if (held >= m_heldSources.size())
            return problem(QStringLiteral("%1 holds more frames than planned").arg(m_result.request.file));
        source = m_heldSources.at(held).get();
    }
    const QString shape = FrameComparison::shapeDifference(frame, source);
    if (!shape.isEmpty())
        return problem(QStringLiteral("Frame %1 of %2 does not match source frame %3: %4")
                           .arg(display)
                           .arg(m_result.request.file)
                           .arg(sourceFrame)
                           .arg(shape));
    m_result.slices << m_result.unitsInDecodingOrder.at(int(unit));
    m_result.pictures << FrameComparison::pictureHash(frame);
    // Re-encoded pieces always get a PSNR; a copy gets infinity when it matches exactly.
    m_result.psnr << (m_result.request.reencoded || !FrameComparison::identical(frame, source)
                          ? FrameComparison::psnr(frame, source)
                          : std::numeric_limits<double>::infinity());
    m_result.decodedFrames += 1;
    return true;
}

bool PieceDecoder::problem(const QString &text)
{
    // Only the first problem is kept; the false it returns lets callers return it directly.
    if (m_result.problem.isEmpty())
        m_result.problem = text;
    return false;
}

bool PieceDecoder::finished()
{
    // Nothing is decoded any more: the pictures and their sources go.
    m_heldSources.clear();
    // Closing frees the decoder, together with any pictures it still holds.
    m_decoder.close();
    if (!m_result.problem.isEmpty())
        return false;
    if (outstanding() != 0)
        return problem(QStringLiteral("%1 decodes to %2 frames, %3 planned")
                           .arg(m_result.request.file)
                           .arg(m_result.pictures.size() + m_skipped)
                           .arg(m_result.request.sourceFrames.size()));
    m_result.complete = true;
    return true;
}
