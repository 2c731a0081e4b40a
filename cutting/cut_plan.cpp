#include "cutting/cut_plan.h"

#include "common/helpers.h"

int PlanPiece::outputFrames() const
{
    if (kind == Kind::Copy)
        return source.count() - leading;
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

FrameRanges PlanPiece::keptSourceRanges() const
{
    if (kind == Kind::Copy)
        return {FrameRange{firstServed(), source.end}};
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

QList<QList<int>> CutPlan::splitPasses() const
{
    QList<QList<int>> passes;
    QList<int> passEnds;
    for (int i = 0; i < pieces.size(); ++i) {
        const FrameRange &range = pieces.at(i).source;
        int pass = 0;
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
    for (const int i : pieceIndices)
        parts << rangeText(pieces.at(i).source.start, pieces.at(i).source.end);
    return parts;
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
