#include "verify/piece_decoder.h"

#include "codec/nal_walker.h"
#include "verify/frame_comparison.h"
#include "verify/media_index.h"

// The decoder parked at the piece's end goes on with the output's packets after the join.

namespace {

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

} // namespace

// The output's video packets from the key frame at the join on, as the raw stream's units, until the
// pictures held at the piece's end and the wanted ones after the join are out.
class PieceDecoder::OutputPackets : public PacketSource
{
public:
    OutputPackets(PieceDecoder &decoder, Demuxer &output, const MediaIndex &index, int lengthSize)
        : m_decoder(decoder), m_output(output), m_index(index), m_lengthSize(lengthSize),
          m_joinPts(index.frames().at(decoder.m_join).pts)
    {
    }
    Next next(AVPacket *packet) override;
    bool sent(int result, bool) override { return m_decoder.sent(result); }

private:
    // Whether the pictures wanted are out, or what stands in the way: Stop, else Packet.
    Next goOn();

    PieceDecoder &m_decoder;
    Demuxer &m_output;
    const MediaIndex &m_index;
    const int m_lengthSize;
    const qint64 m_joinPts;
    bool m_started = false;
    QByteArray m_annexB;
};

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
    m_decoder.context()->skip_loop_filter = AVDISCARD_DEFAULT;
    m_decoder.context()->skip_frame = AVDISCARD_DEFAULT;
    int lengthSize = 0;
    Demuxer demuxer;
    if (openAt(demuxer, output, index, join, &lengthSize)) {
        OutputPackets packets(*this, demuxer, index, lengthSize);
        decode(packets, true);
    }
    finished();
    return m_result;
}

bool PieceDecoder::openAt(Demuxer &output, const QString &path, const MediaIndex &index, int join,
                          int *lengthSize)
{
    if (join <= 0 || join >= index.frames().size() || !index.frames().at(join).key)
        return problem(QStringLiteral("Output frame %1 after %2 is not a key frame")
                           .arg(join)
                           .arg(m_result.request.file));
    if (output.open(path, m_decoder.log()) < 0)
        return problem(QStringLiteral("Cannot open %1").arg(path));
    const int video = index.videoStream();
    if (!output.stream(video))
        return problem(QStringLiteral("%1 has no video track").arg(path));
    output.readOnly(video);
    const AVCodecParameters *parameters = output.stream(video)->codecpar;
    *lengthSize = avcLengthSize(parameters->extradata, parameters->extradata_size);
    if (output.seek(video, index.frames().at(join).pts) < 0)
        return problem(QStringLiteral("Cannot seek to output frame %1").arg(join));
    return true;
}

PacketSource::Next PieceDecoder::OutputPackets::goOn()
{
    PieceDecoder &d = m_decoder;
    // At least the join's own picture, then on until the held pictures and the wanted ones after the
    // join are out.
    if (!d.m_result.problem.isEmpty() ||
        (d.m_resumedFrames > 0 && d.outstanding() <= 0 && d.outstandingAfterJoin() <= 0))
        return Next::Stop;
    if (*d.m_abort) {
        d.problem(QStringLiteral("Aborted"));
        return Next::Stop;
    }
    if (d.outstanding() <= 0 && d.m_resumedFrames >= maxPacketsAfterJoin + d.m_showUntil - d.m_join) {
        d.problem(QStringLiteral("Output frames %1 to %2 after %3 did not come out within %4 pictures")
                      .arg(d.m_join)
                      .arg(d.m_showUntil - 1)
                      .arg(d.m_result.request.file)
                      .arg(d.m_resumedFrames));
        return Next::Stop;
    }
    if (d.outstanding() > 0 && d.m_resumedFrames >= maxPacketsAfterJoin) {
        d.problem(QStringLiteral("The last %1 pictures of %2 did not come out within %3 pictures after it")
                      .arg(d.outstanding())
                      .arg(d.m_result.request.file)
                      .arg(d.m_resumedFrames));
        return Next::Stop;
    }
    return Next::Packet;
}

PacketSource::Next PieceDecoder::OutputPackets::next(AVPacket *fed)
{
    PieceDecoder &d = m_decoder;
    // The pictures of the packet sent last are out.
    if (d.m_resumedFrames > 0 && !d.complaints())
        return Next::Stop;
    AVPacket *packet = d.m_packet.get();
    for (Next step = goOn(); step == Next::Packet; step = goOn()) {
        const int read = m_output.read(packet);
        if (read == AVERROR_EOF)
            return Next::End;
        if (read < 0) {
            d.problem(QStringLiteral("Cannot read the output after frame %1").arg(d.m_join));
            return Next::Stop;
        }
        // The first packet read must be the join's key frame: the seek lands on it.
        const bool video = packet->stream_index == m_index.videoStream();
        const bool wanted = video && (m_started || packet->pts == m_joinPts);
        if (!m_started && video && !wanted)
            d.problem(QStringLiteral("Output frame %1 cannot be reached by a seek").arg(d.m_join));
        const qint64 packetPts = packet->pts;
        const bool converted = wanted && toAnnexB(packet->data, packet->size, m_lengthSize, &m_annexB);
        if (wanted && !converted)
            d.problem(QStringLiteral("A packet of output frame %1 is damaged")
                          .arg(m_index.displayIndexOf(packetPts)));
        av_packet_unref(packet);
        if (!converted)
            continue;
        m_started = true;
        if (av_new_packet(fed, m_annexB.size()) < 0) {
            d.problem(QStringLiteral("Out of memory"));
            return Next::Stop;
        }
        memcpy(fed->data, m_annexB.constData(), size_t(m_annexB.size()));
        fed->pts = fed->dts = d.m_result.unitsInDecodingOrder.size() + d.m_resumedFrames;
        d.m_outputFrameOfUnit.insert(fed->pts, m_index.displayIndexOf(packetPts));
        ++d.m_resumedFrames;
        return Next::Packet;
    }
    return Next::Stop;
}

bool PieceDecoder::takePicture(bool afterPiece)
{
    const AVFrame *frame = m_decoder.frame();
    // After the join, the piece's pictures come out first; the next piece's wanted ones are hashed.
    if (!afterPiece || frame->pts < m_result.unitsInDecodingOrder.size())
        return compare();
    if (outstanding() > 0)
        return problem(QStringLiteral("A picture after the join came out before the last %1 pictures of %2")
                           .arg(outstanding())
                           .arg(m_result.request.file));
    const int output = m_outputFrameOfUnit.value(frame->pts, -1);
    if (output >= m_join && output < m_showUntil)
        m_result.picturesAfterJoin.insert(output, FrameComparison::pictureHash(frame));
    return true;
}
