/*
 * Builds the cut plan from the analysed source and the job's cuts. It fails when the plan is
 * empty, carries a refusal, or needs more room than the job has; otherwise it logs the piece count
 * and succeeds.
 */
#include "job/plan_stage.h"

#include "codec/h264_codec.h"
#include "cutting/cut_planner.h"
#include "job/analyse_stage.h"
#include "job/job_room.h"
#include "job/job_services.h"

#include <QTimer>

PlanStage::PlanStage(JobServices &job, const Analysis &analysis, QObject *parent)
    : JobStage(QStringLiteral("plan"), job, parent), m_analysis(analysis)
{
}

void PlanStage::run()
{
    const SourceInfo &source = m_analysis.source;
    // Reset on every run, so a refusal from an earlier run does not stick to a run that fails for
    // another reason.
    m_refused = false;
    CutPlanner planner(source.keyFrames, source.frameCount, source.frameRate,
                       [this](const QString &line) { information(line); });
    planner.setLeadingPictures(H264Codec::instance().keyFrames(source.keyFrames, source.keyFrameLeading));
    // Frame times are used only when there is exactly one per frame; otherwise the planner works
    // without them.
    if (source.frameTimesNs.size() == source.frameCount)
        planner.setFrameTimes(source.frameTimesNs, source.videoEndNs);
    planner.setDecodeOrder(source.decodeOrder);
    m_plan = planner.plan(m_job.settings.cuts, source.path);
    if (m_plan.isEmpty()) {
        fail(tr("Resetting since cut-list is empty,.."));
        return;
    }
    if (!m_plan.refusal.isEmpty()) {
        m_refused = true;
        fail(m_plan.refusal);
        return;
    }
    // Room is checked now that the kept share is known, before the first piece is written.
    if (const QString lack = lackOfRoom(m_job, source, m_plan); !lack.isEmpty()) {
        m_refused = true;
        fail(lack);
        return;
    }
    information(tr("mkvParts count: %1").arg(m_plan.pieces.size()));
    // Queued to the event loop rather than called directly, so run returns before the stage
    // reports its success.
    QTimer::singleShot(0, this, &PlanStage::succeed);
}
