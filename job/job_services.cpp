/*
 * Source-change reporting and the feeding of the sparse-mode piece checker, with the cut plan
 * passed in by the caller. checkJoinsAhead and checkAhead do nothing while there is no checker.
 * checkRequest is static and reads only the plan.
 */
#include "job/job_services.h"

#include "cutting/cut_plan.h"
#include "verify/verify.h"

#include <QCoreApplication>

QString JobServices::sourceChange() const
{
    if (!sourceIdentity)
        return QString();
    const QString change = sourceIdentity->change(settings.source);
    if (change.isEmpty())
        return QString();
    return QCoreApplication::translate("JobContext", "the source changed during the job: %1").arg(change);
}

void JobServices::startCheckingAhead()
{
    if (settings.verify == VerifyMode::Sparse && !pieceChecker)
        pieceChecker = std::make_shared<PieceChecker>(settings.source);
}

void JobServices::checkJoinsAhead(const CutPlan &plan) const
{
    // No checker means the check is off or not sparse, so no frames are gathered.
    if (!pieceChecker)
        return;
    QVector<int> frames;
    // Skips the plan's first kept range, which follows no join; later copy ranges each begin after
    // one.
    bool first = true;
    for (const PlanPiece &piece : plan.pieces) {
        for (const FrameRange &range : piece.keptSourceRanges()) {
            if (!first && piece.kind == PlanPiece::Kind::Copy) {
                for (int frame = range.start;
                     frame < qMin(range.end, range.start + VerifyRequest::framesAroundJoin); ++frame)
                    frames << frame;
            }
            first = false;
        }
    }
    if (!frames.isEmpty())
        pieceChecker->addSourceFrames(frames);
}

void JobServices::checkAhead(const CutPlan &plan, int piece, const QString &file) const
{
    if (pieceChecker)
        pieceChecker->add(checkRequest(plan, piece, file));
}

PieceCheckRequest JobServices::checkRequest(const CutPlan &plan, int piece, const QString &file)
{
    PieceCheckRequest request;
    request.piece = piece;
    request.file = file;
    // Encode pieces are marked as re-encoded, and every frame of each kept range, from start to
    // end - 1, is listed.
    request.reencoded = plan.pieces.at(piece).kind == PlanPiece::Kind::Encode;
    for (const FrameRange &range : plan.pieces.at(piece).keptSourceRanges()) {
        for (int frame = range.start; frame < range.end; ++frame)
            request.sourceFrames << frame;
    }
    return request;
}
