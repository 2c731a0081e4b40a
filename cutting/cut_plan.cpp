#include "cutting/cut_plan.h"

#include "common/helpers.h"

int PlanPiece::outputFrames() const
{
    if (kind == Kind::Copy)
        return source.count();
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
        return {source};
    FrameRanges ranges;
    for (const TrimTerm &term : trims)
        ranges << FrameRange{source.start + term.offset, source.start + term.offset + term.length};
    return ranges;
}

QStringList CutPlan::splitParts() const
{
    QStringList parts;
    for (const PlanPiece &piece : pieces)
        parts << rangeText(piece.source.start, piece.source.end);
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
