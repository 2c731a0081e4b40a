#include "job/plan_stage.h"

#include "codec/h264_codec.h"
#include "cutting/cut_planner.h"
#include "job/job_context.h"
#include "job/job_room.h"

#include <QTimer>

PlanStage::PlanStage(JobContext &context, QObject *parent) : JobStage(QStringLiteral("plan"), context, parent)
{
}

void PlanStage::run()
{
    const SourceInfo &source = m_context.source();
    CutPlanner planner(source.keyFrames, source.frameCount, source.frameRate,
                       [this](const QString &line) { information(line); });
    planner.setLeadingPictures(H264Codec::instance().keyFrames(source.keyFrames, source.keyFrameLeading));
    if (source.frameTimesNs.size() == source.frameCount)
        planner.setFrameTimes(source.frameTimesNs, source.videoEndNs);
    planner.setDecodeOrder(source.decodeOrder);
    m_context.plan = planner.plan(m_context.settings.cuts, source.path);
    if (m_context.plan.isEmpty()) {
        fail(tr("Resetting since cut-list is empty,.."));
        return;
    }
    if (!m_context.plan.refusal.isEmpty()) {
        m_context.refused = true;
        fail(m_context.plan.refusal);
        return;
    }
    // Room is checked now that the kept share is known, before the first piece is written.
    if (const QString lack = lackOfRoom(m_context); !lack.isEmpty()) {
        m_context.refused = true;
        fail(lack);
        return;
    }
    information(tr("mkvParts count: %1").arg(m_context.plan.pieces.size()));
    m_context.pieces.clear();
    for (const PlanPiece &planned : qAsConst(m_context.plan.pieces)) {
        PieceWork piece;
        piece.kind = planned.kind;
        piece.source = planned.source;
        m_context.pieces << piece;
    }
    QTimer::singleShot(0, this, &PlanStage::succeed);
}
