/*
 * Runs the output check as one job stage. run builds a VerifyRequest from the settings, the plan
 * and the extraction, maps each kept source range to its place in the output, and starts the
 * OutputVerifier the stage owns. The verifier's finished signal comes back to verified, which
 * stores the report in m_check and ends the stage as a success, a failure or an abort. With
 * checking off, run only lists the dropped tracks in the report and succeeds. stop aborts the
 * piece checker and the verifier, or ends the stage itself when no verification is running.
 */
#include "job/verify_stage.h"

#include "cutting/cut_plan.h"
#include "job/extract_stage.h"
#include "job/job_services.h"
#include "verify/verify.h"

#include <QTimer>

VerifyStage::VerifyStage(JobServices &job, const VerifyInputs &inputs, QObject *parent)
    : JobStage(QStringLiteral("verify"), job, parent), m_in(inputs), m_verifier(new OutputVerifier(this))
{
    connect(m_verifier, &OutputVerifier::finished, this, &VerifyStage::verified);
}

double VerifyStage::work() const
{
    if (m_job.settings.verify == VerifyMode::Off)
        return 0.1;
    // Decoding is far cheaper than encoding; the sparse check decodes a few frames on either side of
    // every join, the pieces having been decoded while the job went on.
    const CutPlan &plan = m_in.plan;
    // Full mode counts every kept frame, and sparse mode counts 32 per piece. For example, 10
    // pieces in sparse mode give 320 frames, so the weight is 1.0 + 320 × 0.05 = 17.0.
    const double frames =
        m_job.settings.verify == VerifyMode::Full ? plan.keptFrames : plan.pieces.size() * 32.0;
    return 1.0 + frames * 0.05;
}

void VerifyStage::run()
{
    const CutJobSettings &settings = m_job.settings;
    // The check is reset so that a rerun never keeps an earlier report or verified flag.
    m_check = Check();
    if (settings.verify == VerifyMode::Off) {
        // The report still names what was left out.
        for (const DroppedTrack &dropped : droppedTracks()) {
            VerifyTrackResult result;
            result.type = dropped.track.type;
            result.sourceId = dropped.track.trackId;
            result.dropped = true;
            result.reason = dropped.reportReason();
            m_check.report.tracks << result;
        }
        information(tr("The output is not checked (switched off)."));
        // The zero-delay timer calls succeed only after run has returned, through the event loop.
        QTimer::singleShot(0, this, &VerifyStage::succeed);
        return;
    }
    VerifyRequest request;
    request.source = settings.source;
    request.tracksSource = m_job.workingCopy;
    request.output = m_in.muxedFile;
    request.psnrThresholdDb = settings.psnrThresholdDb;
    request.mode =
        settings.verify == VerifyMode::Full ? VerifyRequest::Mode::Full : VerifyRequest::Mode::Sparse;
    // This is -1 when the plan has no output times.
    request.firstFrameNs = m_in.plan.outputTimesNs.value(0, -1);
    request.pieces = m_job.pieceChecker;
    // outputFrame runs across all pieces, while pieceFrame restarts in each piece. For example,
    // piece 0 keeping 10 and 5 frames and piece 1 keeping 20 give segments at output frames 0, 10
    // and 15, with piece frames 0, 10 and 0.
    int outputFrame = 0;
    for (int i = 0; i < m_in.plan.pieces.size(); ++i) {
        const PlanPiece &piece = m_in.plan.pieces.at(i);
        const bool encoded = piece.kind == PlanPiece::Kind::Encode;
        // value(i) still answers when the extraction holds fewer pieces than the plan.
        const bool renumbered = m_in.extraction.pieces.value(i).renumbered;
        int pieceFrame = 0;
        for (const FrameRange &range : piece.keptSourceRanges()) {
            // The piece index is -1 when there is no piece checker.
            request.segments << VerifySegment{outputFrame, range.start, range.count(),
                                              encoded,     renumbered,  request.pieces ? i : -1,
                                              pieceFrame};
            outputFrame += range.count();
            pieceFrame += range.count();
        }
    }
    // The check compares every track of the source with the output's; the dropped ones are named.
    for (const DroppedTrack &dropped : droppedTracks())
        request.dropped << VerifyDroppedTrack{dropped.track.trackId, dropped.reportReason()};
    information(tr("Checking the output against the source,.."));
    m_verifier->start(request);
}

void VerifyStage::stop()
{
    // When the verifier is not running (checking off, or already done), the stage ends aborted
    // here. Otherwise its end is left to the verifier's abort.
    if (m_job.pieceChecker)
        m_job.pieceChecker->abort();
    if (m_verifier->isRunning())
        m_verifier->abort();
    else
        finish(StageResult::aborted());
}

void VerifyStage::verified(const VerifyReport &report)
{
    // Out of memory is tested first, so it counts as a failure even on an aborted report.
    if (report.outOfMemory) {
        fail(tr("out of memory"));
        return;
    }
    m_check.report = report;
    // verified means the check ran to its end, whether it passed or not.
    m_check.verified = !report.aborted;
    if (report.aborted) {
        finish(StageResult::aborted());
        return;
    }
    if (!report.passed) {
        fail(tr("The output failed its check: %1").arg(report.reason));
        return;
    }
    information(report.summary());
    // Milliseconds are shown as seconds with one decimal, so 2345 ms reads "2.3 s".
    information(QLatin1Char(' ') + tr("the check decoded %1 frames in %2 s")
                                       .arg(report.decodedFrames)
                                       .arg(report.elapsedMs / 1000.0, 0, 'f', 1));
    succeed();
}

QList<DroppedTrack> VerifyStage::droppedTracks() const
{
    // The lists are joined in the order of m_in. Each pointer is dereferenced here, so it must
    // outlive the stage.
    QList<DroppedTrack> all;
    for (const QList<DroppedTrack> *dropped : m_in.droppedTracks)
        all += *dropped;
    return all;
}
