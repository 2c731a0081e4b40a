/*
 * Derives per-piece figures and the mkvmerge split layout from a finished CutPlan: the frames each
 * piece yields, its Trim selection and its source frames. splitPasses sorts pieces into split runs
 * whose ranges do not overlap. fileOfPiece then numbers the files inside one run, and
 * splitParts(indices) uses that numbering to give one range per file.
 */
#include "cutting/cut_plan.h"

#include "common/helpers.h"

// A copy yields its frames from its first key frame to the end of its range, or to headEnd for a
// head copy, so leading pictures before firstServed() are not counted; an encode yields the sum of
// its trim lengths.
int PlanPiece::outputFrames() const
{
    if (kind == Kind::Copy)
        return (isHead() ? headEnd : source.end) - firstServed();
    int frames = 0;
    for (const TrimTerm &term : trims)
        frames += term.length;
    return frames;
}

QString PlanPiece::trimText() const
{
    // Explicit lengths only: under the frame server's Trim rules "Trim(a,-1)" is one frame, and
    // a piece's "rest" would change meaning when the piece grows.
    QStringList texts;
    for (const TrimTerm &term : trims)
        texts << QStringLiteral("Trim(%1,length=%2)").arg(term.offset).arg(term.length);
    return texts.join(QLatin1Char('+'));
}

// Trim offsets count from firstServed(), so adding one back gives the source frame.
FrameRanges PlanPiece::keptSourceRanges() const
{
    if (kind == Kind::Copy)
        return {FrameRange{firstServed(), isHead() ? headEnd : source.end}};
    FrameRanges ranges;
    for (const TrimTerm &term : trims)
        ranges << FrameRange{firstServed() + term.offset, firstServed() + term.offset + term.length};
    return ranges;
}

QStringList CutPlan::splitParts() const
{
    QStringList parts;
    for (const PlanPiece &piece : pieces)
        parts << rangeText(piece.source.start, piece.source.end);
    return parts;
}

// Greedy packing: a piece goes to the first pass whose last range ends at or before its start,
// else to a new pass. E.g. ranges 0-100, 90-200, 200-300 give passes {0, 2} and {1}, since 90 lies
// inside 0-100 but 200 does not.
QList<QList<int>> CutPlan::splitPasses() const
{
    QList<QList<int>> passes;
    QList<int> passEnds;
    for (int i = 0; i < pieces.size(); ++i) {
        const FrameRange &range = pieces.at(i).source;
        int pass = 0;
        // A piece with the same range as the one before it joins that piece's pass, so both can
        // share one file.
        if (i > 0 && pieces.at(i - 1).source == range) {
            for (pass = 0; !passes.at(pass).contains(i - 1);)
                ++pass;
            passes[pass] << i;
            continue;
        }
        while (pass < passes.size() && passEnds.at(pass) > range.start)
            ++pass;
        if (pass == passes.size()) {
            passes << QList<int>();
            passEnds << 0;
        }
        passes[pass] << i;
        passEnds[pass] = range.end;
    }
    return passes;
}

QStringList CutPlan::splitParts(const QList<int> &pieceIndices) const
{
    QStringList parts;
    const QList<int> files = fileOfPiece(pieces, pieceIndices);
    // files never falls and rises by at most one per step, so a part is added exactly at the first
    // piece of each file.
    for (int j = 0; j < pieceIndices.size(); ++j) {
        if (files.at(j) == parts.size())
            parts << rangeText(pieces.at(pieceIndices.at(j)).source.start,
                               pieces.at(pieceIndices.at(j)).source.end);
    }
    return parts;
}

// Starts a new file whenever a piece's range differs from the previous listed piece's; e.g. ranges
// A, A, B give files 0, 0, 1.
QList<int> CutPlan::fileOfPiece(const QList<PlanPiece> &pieces, const QList<int> &pieceIndices)
{
    QList<int> files;
    for (int j = 0; j < pieceIndices.size(); ++j) {
        const bool shared =
            j > 0 && pieces.at(pieceIndices.at(j)).source == pieces.at(pieceIndices.at(j - 1)).source;
        files << (j == 0 ? 0 : files.last() + (shared ? 0 : 1));
    }
    return files;
}

int CutPlan::encodedFrames() const
{
    int frames = 0;
    for (const PlanPiece &piece : pieces) {
        if (piece.kind == PlanPiece::Kind::Encode)
            frames += piece.outputFrames();
    }
    return frames;
}

int CutPlan::copiedFrames() const
{
    int frames = 0;
    for (const PlanPiece &piece : pieces) {
        if (piece.kind == PlanPiece::Kind::Copy)
            frames += piece.outputFrames();
    }
    return frames;
}
