#include "verify/verification.h"

#include "verify/check_texts.h"
#include "verify/piece_decoder.h"
#include "verify/workers.h"

#include <algorithm>
#include <cmath>

namespace {

// A piece whose decoder was parked at its end, and the segment after its last frame (-1 for none).
struct ParkedPiece
{
    int piece = -1;
    int segmentAfter = -1;
};

} // namespace

void Verification::resumeParkedPieces()
{
    // A parked piece goes on with the output's packets after the join that follows its last frame; one
    // that ends the output is drained.
    QVector<ParkedPiece> parked;
    for (auto piece = m_pieces.pieces.cbegin(); piece != m_pieces.pieces.cend(); ++piece) {
        if (!piece->parked)
            continue;
        ParkedPiece entry{piece.key(), -1};
        for (int k = 0; k + 1 < m_request.segments.size(); ++k) {
            const VerifySegment &segment = m_request.segments.at(k);
            if (segment.piece == piece.key() &&
                segment.pieceFrame + segment.count == piece->request.sourceFrames.size())
                entry.segmentAfter = k + 1;
        }
        parked << entry;
    }
    QVector<PieceCheckResult> results(parked.size());
    onWorkers(parked.size(), m_abort, [&](int i, int) {
        PieceDecoder &decoder = *m_pieces.pieces.constFind(parked.at(i).piece)->parked;
        const int after = parked.at(i).segmentAfter;
        if (after < 0) {
            results[i] = decoder.drain();
            return;
        }
        const int join = m_request.segments.at(after).outputStart;
        const int showUntil = qMin(join + framesAroundJoin, m_output.keyFrameAfter(join));
        results[i] = decoder.resume(m_request.output, m_output, join, showUntil, m_abort);
    });
    for (int i = 0; i < parked.size(); ++i) {
        PieceCheckResult &piece = m_pieces.pieces[parked.at(i).piece];
        const int resumed = piece.parked->resumedFrames();
        m_resumedDecodedFrames += resumed;
        const int after = parked.at(i).segmentAfter;
        if (after >= 0 && results.at(i).complete) {
            m_resumedJoins.insert(after);
            m_report.joins[after - 1].decodedFrames += resumed;
        }
        piece = results.at(i);
    }
}

bool Verification::resumedBefore(const VerifyJoinResult &join, int firstFrame) const
{
    // The piece before the join went on with the output's packets after it: its pictures up to the
    // join came out of a decoder that decoded the piece's access units from an IDR picture on, and
    // then the output's, without a complaint. The output holds that piece whole, in that order.
    const int before = join.index - 1;
    if (!m_resumedJoins.contains(join.index))
        return false;
    const VerifySegment &segment = m_request.segments.at(before);
    const PieceCheckResult &piece = *m_pieces.pieces.constFind(segment.piece);
    if ((piece.request.compared && !m_pieceUsable.value(before, false)) || segment.pieceFrame != 0 ||
        segment.count != piece.unitsInDecodingOrder.size() || firstFrame < segment.outputStart ||
        segment.outputStart + segment.count > m_output.frames().size())
        return false;
    QVector<const MediaIndex::Frame *> units;
    for (int o = segment.outputStart; o < segment.outputStart + segment.count; ++o)
        units << &m_output.frames().at(o);
    std::sort(units.begin(), units.end(), [](const MediaIndex::Frame *a, const MediaIndex::Frame *b) {
        return a->decodeIndex < b->decodeIndex;
    });
    if (!units.first()->idr)
        return false;
    for (int i = 0; i < units.size(); ++i) {
        if (units.at(i)->decodeIndex != units.first()->decodeIndex + i ||
            units.at(i)->slices != piece.unitsInDecodingOrder.at(i))
            return false;
    }
    return true;
}

bool Verification::provenAfterJoin(const VerifyJoinResult &join, int afterEnd)
{
    // The resumed decoder of the piece before the join went on into the output after it: the pictures
    // it showed there must be the source's (or the piece's checked ahead), hash for hash. Anything
    // else is decoded again from before the join, which names the fault.
    const VerifySegment &before = m_request.segments.at(join.index - 1);
    const PieceCheckResult &piece = *m_pieces.pieces.constFind(before.piece);
    QVector<const PieceCheckResult *> pieces;
    QVector<int> pieceFrames;
    for (int o = join.outputFrame; o <= afterEnd; ++o) {
        const QByteArray shown = piece.picturesAfterJoin.value(o);
        int pieceFrame = -1;
        const PieceCheckResult *after = pieceOf(o, &pieceFrame);
        QByteArray expected;
        if (after)
            expected = after->pictures.value(pieceFrame);
        else if (!m_request.segments.at(m_segmentOf.at(o)).reencoded)
            expected = m_pieces.sourcePictures.value(m_sourceOf.at(o));
        if (shown.isEmpty() || expected.isEmpty() || shown != expected)
            return false;
        pieces << after;
        pieceFrames << pieceFrame;
    }
    for (int o = join.outputFrame; o <= afterEnd; ++o) {
        const int i = o - join.outputFrame;
        // A join inside a piece's run of frames (a head's kept ranges) shares frames with the one before.
        if (m_checked.at(o))
            continue;
        if (pieces.at(i)) {
            acceptPieceFrame(o, *pieces.at(i), pieceFrames.at(i));
            continue;
        }
        m_checked[o] = true;
        ++m_report.copiedFrames;
    }
    return true;
}

bool Verification::continuesSource(const VerifyJoinResult &join) const
{
    // Two copies that follow each other in the source, the second from an IDR picture there and here:
    // the decoder meets the source's own coded slices in the source's order, as it does in the source.
    const VerifySegment &before = m_request.segments.at(join.index - 1);
    const VerifySegment &after = m_request.segments.at(join.index);
    if (before.reencoded || before.renumbered || after.reencoded || after.renumbered ||
        join.sourceAfter != join.sourceBefore + 1 || join.outputFrame >= m_output.frames().size())
        return false;
    const MediaIndex::Frame &output = m_output.frames().at(join.outputFrame);
    const MediaIndex::Frame &source = m_source.frames().at(join.sourceAfter);
    return output.idr && source.idr && output.slices == source.slices;
}

bool Verification::pieceUsable(int segmentIndex) const
{
    const VerifySegment &segment = m_request.segments.at(segmentIndex);
    if (segment.piece < 0 || m_request.mode == VerifyRequest::Mode::Full)
        return false;
    const auto found = m_pieces.pieces.constFind(segment.piece);
    if (found == m_pieces.pieces.cend() || !found->complete || !found->request.compared ||
        found->request.reencoded != segment.reencoded)
        return false;
    const QVector<int> &frames = found->request.sourceFrames;
    if (segment.pieceFrame < 0 || segment.pieceFrame + segment.count > frames.size())
        return false;
    for (int i = 0; i < segment.count; ++i) {
        if (frames.at(segment.pieceFrame + i) != segment.sourceStart + i)
            return false;
    }
    return true;
}

const PieceCheckResult *Verification::pieceOf(int o, int *pieceFrame) const
{
    const int k = m_segmentOf.value(o, -1);
    if (k < 0 || !m_pieceUsable.value(k, false))
        return nullptr;
    const VerifySegment &segment = m_request.segments.at(k);
    *pieceFrame = segment.pieceFrame + o - segment.outputStart;
    return &*m_pieces.pieces.constFind(segment.piece);
}

void Verification::acceptPieceFrame(int o, const PieceCheckResult &piece, int pieceFrame)
{
    m_checked[o] = true;
    const double psnr = piece.psnr.at(pieceFrame);
    if (piece.request.reencoded) {
        acceptReencoded(o, psnr);
        return;
    }
    if (std::isinf(psnr)) {
        ++m_report.copiedFrames;
        return;
    }
    failAt(o, QStringLiteral("%1: %2 is planned as copied but is not bit-identical to its source frame (%3)")
                  .arg(placeOf(o), frameText(o), dbText(psnr)));
}

void Verification::acceptReencoded(int o, double psnr)
{
    ++m_report.reencodedFrames;
    m_report.lowestPsnrDb = qMin(m_report.lowestPsnrDb, psnr);
    for (VerifyEdgeResult &edge : m_report.edges) {
        if (o < edge.outputStart || o >= edge.outputStart + edge.count)
            continue;
        ++edge.checkedFrames;
        if (psnr < edge.lowestPsnrDb) {
            edge.lowestPsnrDb = psnr;
            edge.lowestPsnrFrame = o;
        }
        if (psnr < m_request.psnrThresholdDb && edge.passed) {
            edge.passed = false;
            edge.reason = QStringLiteral("output frame %1 reaches %2").arg(o).arg(dbText(psnr));
        }
    }
    if (psnr < m_request.psnrThresholdDb)
        fail(QStringLiteral("%1: re-encoded %2 reaches %3 against its source frame, below %4 dB")
                 .arg(placeOf(o), frameText(o), dbText(psnr))
                 .arg(m_request.psnrThresholdDb));
}
