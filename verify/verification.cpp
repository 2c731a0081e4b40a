/*
 * Checks a written output against its source and a plan of segments, in fixed steps: validate the
 * plan, index both files, check that the plan fits the source, then check the output's frames,
 * times and tracks. `run()` drives these steps, and each step after the plan check is skipped once
 * any fault has been recorded or the job is aborted. The steps share member state. `checkPlan()`
 * fills the per-frame maps and the join and edge entries that later steps read. `readFiles()`
 * fills both media indexes and the pieces checked ahead, and `pieceUsable()` depends on those.
 */
#include "verify/verification.h"

#include "verify/track_check.h"
#include "verify/track_identifier.h"

#include <QElapsedTimer>

#include <future>
#include <new>

Verification::Verification(const VerifyRequest &request, const std::atomic<bool> &abort)
    : m_request(request), m_abort(abort)
{
}

VerifyReport Verification::run()
{
    QElapsedTimer timer;
    timer.start();
    if (checkPlan())
        readFiles();
    if (m_faults.isEmpty() && !aborted())
        checkPlanInSource();
    // One entry is added per segment even after a fault; each is then false. This must come after
    // `readFiles()`, which finishes the pieces, and before `checkOutput()`, whose frame planning
    // reads these flags.
    for (int k = 0; k < m_request.segments.size(); ++k)
        m_pieceUsable << (m_faults.isEmpty() && pieceUsable(k));
    if (m_faults.isEmpty() && !aborted())
        checkOutput();
    m_report.elapsedMs = timer.elapsed();
    return verdict();
}

bool Verification::checkPlan()
{
    int next = 0;
    for (int k = 0; k < m_request.segments.size(); ++k) {
        const VerifySegment &segment = m_request.segments.at(k);
        // Each segment must start where the previous one ended. For example, segments (out 0,
        // count 3, src 10) and (out 3, count 2, src 50) give `m_sourceOf` 10,11,12,50,51 and
        // `m_segmentOf` 0,0,0,1,1. They also give one join at output frame 3, with `sourceBefore`
        // 12 and `sourceAfter` 50.
        if (segment.outputStart != next || segment.count <= 0 || segment.sourceStart < 0) {
            fail(QStringLiteral("The plan is invalid: segment %1 does not continue the output at frame %2")
                     .arg(k + 1)
                     .arg(next));
            return false;
        }
        for (int i = 0; i < segment.count; ++i) {
            m_sourceOf << segment.sourceStart + i;
            m_segmentOf << k;
        }
        next += segment.count;
        if (segment.reencoded) {
            VerifyEdgeResult edge;
            edge.outputStart = segment.outputStart;
            edge.sourceStart = segment.sourceStart;
            edge.count = segment.count;
            m_report.edges << edge;
        }
        if (k > 0) {
            const VerifySegment &previous = m_request.segments.at(k - 1);
            VerifyJoinResult join;
            join.index = k;
            join.outputFrame = segment.outputStart;
            join.sourceBefore = previous.sourceStart + previous.count - 1;
            join.sourceAfter = segment.sourceStart;
            m_report.joins << join;
        }
    }
    if (next == 0) {
        fail(QStringLiteral("The plan is invalid: it has no frames"));
        return false;
    }
    m_plannedFrames = next;
    // Holds one flag per planned frame, all unproven.
    m_checked.fill(false, next);
    return true;
}

void Verification::readFiles()
{
    // The output is indexed while the pieces checked ahead finish.
    std::future<bool> outputRead =
        std::async(std::launch::async, [this] { return m_output.read(m_request.output, m_abort); });
    // If `bad_alloc` is thrown below, the pending `std::async` future's destructor waits for the
    // output read to end first.
    if (m_request.pieces)
        m_pieces = m_request.pieces->finish();
    // What was checked ahead is incomplete; the check would only guess.
    if (m_pieces.outOfMemory)
        throw std::bad_alloc();
    if (m_pieces.sourceIndexed)
        m_source = m_pieces.source;
    // The source is read here only when the pieces did not already index it.
    const bool sourceRead = m_pieces.sourceIndexed || m_source.read(m_request.source, m_abort);
    const bool outputIndexed = outputRead.get();
    if (!sourceRead)
        fail(QStringLiteral("Cannot read the source: %1").arg(m_source.error()));
    else if (!outputIndexed)
        fail(QStringLiteral("Cannot read the output: %1").arg(m_output.error()));
    else
        m_report.frames = m_output.frames().size();
    // Resuming parked pieces decodes against both indexes, so it needs both to have been read.
    if (sourceRead && outputIndexed)
        resumeParkedPieces();
    // Runs even when reading failed, so the ahead work is still counted.
    countAheadWork();
}

void Verification::countAheadWork()
{
    for (const PieceCheckResult &piece : qAsConst(m_pieces.pieces)) {
        ++m_report.piecesCheckedAhead;
        m_report.aheadDecodedFrames += piece.decodedFrames;
        m_report.aheadMs += piece.elapsedMs;
    }
    m_report.aheadDecodedFrames += m_pieces.sourceDecodedFrames;
    m_report.aheadMs += m_pieces.sourceMs;
}

void Verification::checkPlanInSource()
{
    for (const VerifySegment &segment : m_request.segments) {
        // For example, a segment with source start 95 and count 10 against a 100-frame source
        // fails here, reporting frames up to 104. Only the first such segment is reported.
        if (segment.sourceStart + segment.count <= m_source.frames().size())
            continue;
        fail(QStringLiteral("The plan takes source frames up to %1, the source has %2")
                 .arg(segment.sourceStart + segment.count - 1)
                 .arg(m_source.frames().size()));
        return;
    }
}

void Verification::checkOutput()
{
    // This fault is kept apart from `fail()`, so the frame checks still run.
    if (m_report.frames != m_plannedFrames)
        m_countFault = QStringLiteral("The output has %1 video frames, the plan %2")
                           .arg(m_report.frames)
                           .arg(m_plannedFrames);
    // mkvmerge tells the tracks of both files while the frames are decoded.
    TrackIdentifier sourceTracks;
    TrackIdentifier outputTracks;
    // The lambda holds references to the two local identifiers; `identified.get()` below must run
    // before they leave scope. The `&&` chain stops at the first step that fails.
    std::future<bool> identified = std::async(std::launch::async, [&] {
        const QString &tracks = m_request.tracksSource.isEmpty() ? m_request.source : m_request.tracksSource;
        return sourceTracks.identify(tracks, m_abort) && outputTracks.identify(m_request.output, m_abort) &&
               sourceTracks.readTags(tracks, m_abort) && outputTracks.readTags(m_request.output, m_abort);
    });
    checkTimestamps();
    if (!aborted())
        checkFrames();
    const bool tracksKnown = identified.get();
    if (!aborted())
        checkTracks(sourceTracks, outputTracks, tracksKnown);
}

void Verification::checkTracks(const TrackIdentifier &source, const TrackIdentifier &output, bool known)
{
    if (!known) {
        // The source's error is used when it has one, and the output's otherwise.
        fail(source.error().isEmpty() ? output.error() : source.error());
        return;
    }
    const TrackCheck::Result tracks = TrackCheck(m_request, m_source, m_output).run(source, output);
    m_report.tracks << tracks.tracks;
    m_report.chapters = tracks.chapters;
    for (const QString &fault : tracks.faults)
        fail(fault);
}
