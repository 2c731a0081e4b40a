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

// Pictures a decoder may hold for output: the largest picture buffer H.264 allows.
const int s_maxHeldPictures = 16;
// Output packets after a join within which the held pictures must come out: one per held picture
// at the latest, with room for fields and pictures that are not shown.
const int s_maxPacketsAfterJoin = 2 * s_maxHeldPictures + 2;

// A length-prefixed access unit (lengthSize > 0) as start-code-prefixed NAL units, as the raw
// stream the piece was decoded from has them; false when a length runs past the packet.
bool toAnnexB(const uint8_t *data, int size, int lengthSize, QByteArray *annexB)
{
    annexB->clear();
    if (lengthSize <= 0) {
        annexB->append(reinterpret_cast<const char *>(data), size);
        return true;
    }
    static const char startCode[] = {0, 0, 0, 1};
    return forEachNalUnit(data, size, lengthSize, [annexB](const uint8_t *nal, int nalSize) {
               annexB->append(startCode, sizeof startCode);
               annexB->append(reinterpret_cast<const char *>(nal), nalSize);
           }) < 0;
}

// Whether a start-code-prefixed access unit is a picture nothing refers to (nal_ref_idc 0 on its
// slices): the pictures AVDISCARD_NONREF leaves undecoded.
bool isDisposable(const AVPacket *packet)
{
    int referenced = -1;
    const BitstreamCodec &codec = H264Codec::instance();
    forEachNalUnit(packet->data, packet->size, 0, [&referenced, &codec](const uint8_t *nal, int nalSize) {
        if (referenced < 0 && codec.isSlice(nal, nalSize))
            referenced = codec.isReference(nal, nalSize);
    });
    return referenced == 0;
}

} // namespace

PieceDecoder::PieceDecoder(const PieceCheckRequest &request, FrameReader &source,
                           const std::atomic<bool> &abort)
    : m_source(&source), m_abort(&abort)
{
    m_result.request = request;
}

PieceDecoder::~PieceDecoder() = default;

PieceCheckResult PieceDecoder::run(bool park)
{
    if (open() && decodeAll(park) && !m_parked)
        finished();
    return m_result;
}

qint64 PieceDecoder::parkedBytes() const
{
    if (!m_parked || !m_codec)
        return 0;
    const int picture = av_image_get_buffer_size(m_codec->pix_fmt, m_codec->width, m_codec->height, 1);
    return qint64(qMax(0, picture)) * (s_maxHeldPictures + 1);
}

void PieceDecoder::addAheadWork(int decodedFrames, qint64 ms)
{
    m_result.decodedFrames += decodedFrames;
    m_result.elapsedMs += ms;
}

bool PieceDecoder::open()
{
    AVFormatContext *opened = avformat_alloc_context();
    if (!opened)
        return problem(QStringLiteral("Out of memory"));
    m_log.attach(opened);
    // Raw H.264: the parser hands out one access unit per packet, in decoding order.
    const AVInputFormat *raw = av_find_input_format("h264");
    if (avformat_open_input(&opened, m_result.request.file.toUtf8().constData(), raw, nullptr) < 0)
        return problem(QStringLiteral("Cannot open %1").arg(m_result.request.file));
    m_format.reset(opened);
    const AVCodec *decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_codec.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!m_codec || !m_packet || !m_frame)
        return problem(QStringLiteral("Out of memory"));
    m_log.attach(m_codec.get());
    // One thread, as for the output: a complaint belongs to the picture being decoded.
    m_codec->thread_count = 1;
    if (!m_result.request.compared)
        m_codec->skip_loop_filter = AVDISCARD_ALL;
    if (avcodec_open2(m_codec.get(), decoder, nullptr) < 0)
        return problem(QStringLiteral("Cannot open the decoder for %1").arg(m_result.request.file));
    return true;
}

bool PieceDecoder::decodeAll(bool park)
{
    for (;;) {
        if (*m_abort)
            return problem(QStringLiteral("Aborted"));
        const int read = av_read_frame(m_format.get(), m_packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            return problem(QStringLiteral("Cannot read %1").arg(m_result.request.file));
        bool idr = false;
        m_result.unitsInDecodingOrder << MediaIndex::sliceHash(m_packet->data, m_packet->size, 0, &idr);
        // The decoder hands each picture the time of its packet: here its place in decoding order.
        const int unit = m_result.unitsInDecodingOrder.size() - 1;
        m_packet->pts = m_packet->dts = unit;
        if (!m_result.request.compared) {
            // Pictures nothing refers to need no decoding unless they may be among the last ones
            // shown: no picture is shown more than the largest picture buffer away from its place
            // in decoding order.
            const bool early = unit < m_result.request.sourceFrames.size() - 2 * s_maxHeldPictures;
            m_codec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            if (early && m_packet->size > 0 && isDisposable(m_packet.get()))
                ++m_skipped;
        }
        const bool sent = send(m_packet.get());
        av_packet_unref(m_packet.get());
        if (!sent || !receive(false))
            return false;
    }
    m_format.reset();
    if (park && this->park())
        return true;
    return send(nullptr) && receive(false);
}

bool PieceDecoder::park()
{
    const int out = m_result.pictures.size();
    const int held = outstanding();
    if (held < 0 || held > s_maxHeldPictures || !m_result.problem.isEmpty())
        return false;
    for (int i = 0; m_result.request.compared && i < held; ++i) {
        const int sourceFrame = m_result.request.sourceFrames.at(out + i);
        const AVFrame *source = m_source->frame(sourceFrame);
        m_source->takeDecodeErrors();
        if (!source)
            return problem(QStringLiteral("Source frame %1 cannot be decoded: %2")
                               .arg(sourceFrame)
                               .arg(m_source->error()));
        m_heldSources.emplace_back(av_frame_clone(source));
        if (!m_heldSources.back())
            return problem(QStringLiteral("Out of memory"));
    }
    m_source = nullptr;
    m_parked = true;
    return true;
}

PieceCheckResult PieceDecoder::resume(const QString &output, const MediaIndex &index, int join, int showUntil,
                                      const std::atomic<bool> &abort)
{
    m_abort = &abort;
    if (!m_parked)
        return m_result;
    m_parked = false;
    m_join = join;
    m_showUntil = qMax(join, qMin(showUntil, int(index.frames().size())));
    // The pictures after the join are looked at as a player shows them: deblocked, every one decoded.
    m_codec->skip_loop_filter = AVDISCARD_DEFAULT;
    m_codec->skip_frame = AVDISCARD_DEFAULT;
    int lengthSize = 0;
    const FormatPointer format = openAt(output, index, join, &lengthSize);
    if (format)
        feedFrom(format.get(), index, join, lengthSize);
    finished();
    return m_result;
}

FormatPointer PieceDecoder::openAt(const QString &output, const MediaIndex &index, int join, int *lengthSize)
{
    if (join <= 0 || join >= index.frames().size() || !index.frames().at(join).key) {
        problem(QStringLiteral("Output frame %1 after %2 is not a key frame")
                    .arg(join)
                    .arg(m_result.request.file));
        return nullptr;
    }
    AVFormatContext *opened = avformat_alloc_context();
    if (!opened) {
        problem(QStringLiteral("Out of memory"));
        return nullptr;
    }
    m_log.attach(opened);
    if (avformat_open_input(&opened, output.toUtf8().constData(), nullptr, nullptr) < 0) {
        problem(QStringLiteral("Cannot open %1").arg(output));
        return nullptr;
    }
    FormatPointer format(opened);
    const int video = index.videoStream();
    if (video < 0 || video >= int(format->nb_streams)) {
        problem(QStringLiteral("%1 has no video track").arg(output));
        return nullptr;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == video ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVCodecParameters *parameters = format->streams[video]->codecpar;
    *lengthSize = avcLengthSize(parameters->extradata, parameters->extradata_size);
    if (av_seek_frame(format.get(), video, index.frames().at(join).pts, AVSEEK_FLAG_BACKWARD) < 0) {
        problem(QStringLiteral("Cannot seek to output frame %1").arg(join));
        return nullptr;
    }
    return format;
}

void PieceDecoder::feedFrom(AVFormatContext *format, const MediaIndex &index, int join, int lengthSize)
{
    const int units = m_result.unitsInDecodingOrder.size();
    const qint64 joinPts = index.frames().at(join).pts;
    bool started = false;
    QByteArray annexB;
    const PacketPointer fed(av_packet_alloc());
    // At least the join's own picture, then on until the held pictures and the wanted ones after the
    // join are out.
    while (m_result.problem.isEmpty() &&
           (m_resumedFrames == 0 || outstanding() > 0 || outstandingAfterJoin() > 0)) {
        if (*m_abort) {
            problem(QStringLiteral("Aborted"));
            return;
        }
        if (outstanding() <= 0 && m_resumedFrames >= s_maxPacketsAfterJoin + m_showUntil - join) {
            problem(QStringLiteral("Output frames %1 to %2 after %3 did not come out within %4 pictures")
                        .arg(join)
                        .arg(m_showUntil - 1)
                        .arg(m_result.request.file)
                        .arg(m_resumedFrames));
            return;
        }
        if (outstanding() > 0 && m_resumedFrames >= s_maxPacketsAfterJoin) {
            problem(QStringLiteral("The last %1 pictures of %2 did not come out within %3 pictures after it")
                        .arg(outstanding())
                        .arg(m_result.request.file)
                        .arg(m_resumedFrames));
            return;
        }
        const int read = av_read_frame(format, m_packet.get());
        if (read == AVERROR_EOF) {
            if (send(nullptr))
                receive(true);
            return;
        }
        if (read < 0) {
            problem(QStringLiteral("Cannot read the output after frame %1").arg(join));
            return;
        }
        // The first packet read must be the join's key frame: the seek lands on it.
        const bool wanted =
            m_packet->stream_index == index.videoStream() && (started || m_packet->pts == joinPts);
        if (!started && m_packet->stream_index == index.videoStream() && !wanted)
            problem(QStringLiteral("Output frame %1 cannot be reached by a seek").arg(join));
        const qint64 packetPts = m_packet->pts;
        const bool converted = wanted && toAnnexB(m_packet->data, m_packet->size, lengthSize, &annexB);
        if (wanted && !converted)
            problem(QStringLiteral("A packet of output frame %1 is damaged")
                        .arg(index.displayIndexOf(packetPts)));
        av_packet_unref(m_packet.get());
        if (!converted)
            continue;
        started = true;
        if (av_new_packet(fed.get(), annexB.size()) < 0) {
            problem(QStringLiteral("Out of memory"));
            return;
        }
        memcpy(fed->data, annexB.constData(), size_t(annexB.size()));
        fed->pts = fed->dts = units + m_resumedFrames;
        m_outputFrameOfUnit.insert(fed->pts, index.displayIndexOf(packetPts));
        ++m_resumedFrames;
        const bool sent = send(fed.get());
        av_packet_unref(fed.get());
        if (!sent || !receive(true))
            return;
    }
}

PieceCheckResult PieceDecoder::drain()
{
    if (!m_parked)
        return m_result;
    m_parked = false;
    if (send(nullptr) && receive(false))
        finished();
    return m_result;
}

bool PieceDecoder::send(const AVPacket *packet)
{
    if (avcodec_send_packet(m_codec.get(), packet) < 0)
        return problem(QStringLiteral("Decoding %1 failed").arg(m_result.request.file));
    return true;
}

bool PieceDecoder::receive(bool afterPiece)
{
    for (;;) {
        const int result = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return complaints();
        if (result < 0)
            return problem(QStringLiteral("Decoding %1 failed").arg(m_result.request.file));
        if (!complaints())
            return false;
        // After the join, the piece's pictures come out first; the next piece's wanted ones are hashed.
        if (afterPiece && m_frame->pts >= m_result.unitsInDecodingOrder.size()) {
            if (outstanding() > 0)
                return problem(
                    QStringLiteral("A picture after the join came out before the last %1 pictures of %2")
                        .arg(outstanding())
                        .arg(m_result.request.file));
            const int frame = m_outputFrameOfUnit.value(m_frame->pts, -1);
            if (frame >= m_join && frame < m_showUntil)
                m_result.picturesAfterJoin.insert(frame, FrameComparison::pictureHash(m_frame.get()));
            continue;
        }
        if (!compare())
            return false;
    }
}

bool PieceDecoder::complaints()
{
    const QStringList lines = m_log.take();
    if (lines.isEmpty() && !(m_frame->flags & AV_FRAME_FLAG_CORRUPT) && !m_frame->decode_error_flags)
        return true;
    return problem(
        QStringLiteral("Decoding %1 reported \"%2\"")
            .arg(m_result.request.file, lines.isEmpty() ? QStringLiteral("a damaged frame") : lines.first()));
}

bool PieceDecoder::compare()
{
    const int display = m_result.pictures.size();
    const qint64 unit = m_frame->pts;
    if (outstanding() <= 0 || unit < 0 || unit >= m_result.unitsInDecodingOrder.size())
        return problem(QStringLiteral("%1 holds more frames than planned").arg(m_result.request.file));
    if (!m_result.request.compared) {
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
        const size_t held =
            size_t(display - (m_result.request.sourceFrames.size() - int(m_heldSources.size())));
        if (held >= m_heldSources.size())
            return problem(QStringLiteral("%1 holds more frames than planned").arg(m_result.request.file));
        source = m_heldSources.at(held).get();
    }
    const QString shape = FrameComparison::shapeDifference(m_frame.get(), source);
    if (!shape.isEmpty())
        return problem(QStringLiteral("Frame %1 of %2 does not match source frame %3: %4")
                           .arg(display)
                           .arg(m_result.request.file)
                           .arg(sourceFrame)
                           .arg(shape));
    m_result.slices << m_result.unitsInDecodingOrder.at(int(unit));
    m_result.pictures << FrameComparison::pictureHash(m_frame.get());
    m_result.psnr << (m_result.request.reencoded || !FrameComparison::identical(m_frame.get(), source)
                          ? FrameComparison::psnr(m_frame.get(), source)
                          : std::numeric_limits<double>::infinity());
    m_result.decodedFrames += 1;
    return true;
}

bool PieceDecoder::problem(const QString &text)
{
    if (m_result.problem.isEmpty())
        m_result.problem = text;
    return false;
}

bool PieceDecoder::finished()
{
    // Nothing is decoded any more: the pictures and their sources go.
    m_heldSources.clear();
    m_codec.reset();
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
