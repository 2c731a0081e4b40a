#include "verify/verification.h"

#include "common/subtitle_track.h"

#include "verify/kept_times.h"

#include "verify/frame_comparison.h"
#include "verify/frame_reader.h"
#include "verify/piece_decoder.h"
#include "verify/track_identifier.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>
#include <vector>

namespace {

const qint64 s_timestampToleranceNs = 1000000; // 1 ms
const int s_maxFaults = 50;

QString msText(qint64 ns)
{
    return QString::number(double(ns) / 1e6, 'f', 3).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

QString dbText(double db)
{
    return std::isfinite(db) ? QString::number(db, 'f', 1) + QStringLiteral(" dB")
                             : QStringLiteral("identical");
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// The first tag that differs, for a person.
QString tagProblem(const QStringList &output, const QStringList &source)
{
    const auto shown = [](const QString &entry) {
        return entry.size() > 80 ? entry.left(80) + QStringLiteral("... (%1 characters)").arg(entry.size())
                                 : entry;
    };
    for (const QString &entry : source) {
        if (!output.contains(entry))
            return QStringLiteral("tag \"%1\" is missing from the output").arg(shown(entry));
    }
    for (const QString &entry : output) {
        if (!source.contains(entry))
            return QStringLiteral("the output has tag \"%1\", the source has not").arg(shown(entry));
    }
    return QStringLiteral("has %1 tags in the output, %2 in the source")
        .arg(output.size())
        .arg(source.size());
}

// As many workers as there are processors, at most one per item.
int workerCount(int items)
{
    return qBound(1, int(std::thread::hardware_concurrency()), qMax(1, items));
}

// Runs work(item, worker) for every item on workerCount(items) workers, the calling thread one of
// them: the next idle worker takes the next item.
template <typename Work> void onWorkers(int items, const std::atomic<bool> &abort, Work work)
{
    const int workers = workerCount(items);
    std::atomic<int> next{0};
    const auto worker = [&](int w) {
        for (int item = next++; item < items && !abort; item = next++)
            work(item, w);
    };
    std::vector<std::future<void>> pending;
    for (int w = 1; w < workers; ++w)
        pending.push_back(std::async(std::launch::async, worker, w));
    worker(0);
    for (std::future<void> &started : pending)
        started.get();
}

} // namespace

Verification::Verification(const VerifyRequest &request, const std::atomic<bool> &abort)
    : m_request(request), m_abort(abort)
{
}

VerifyReport Verification::run()
{
    QElapsedTimer timer;
    timer.start();
    if (checkPlan()) {
        // The output is indexed while the pieces checked ahead finish.
        std::future<bool> outputRead =
            std::async(std::launch::async, [this] { return m_output.read(m_request.output, m_abort); });
        if (m_request.pieces)
            m_pieces = m_request.pieces->finish();
        // What was checked ahead is incomplete; the check would only guess.
        if (m_pieces.outOfMemory)
            throw std::bad_alloc();
        if (m_pieces.sourceIndexed)
            m_source = m_pieces.source;
        const bool sourceRead = m_pieces.sourceIndexed || m_source.read(m_request.source, m_abort);
        const bool outputIndexed = outputRead.get();
        if (!sourceRead)
            fail(QStringLiteral("Cannot read the source: %1").arg(m_source.error()));
        else if (!outputIndexed)
            fail(QStringLiteral("Cannot read the output: %1").arg(m_output.error()));
        else
            m_report.frames = m_output.frames().size();
        if (sourceRead && outputIndexed)
            resumeParkedPieces();
        for (const PieceCheckResult &piece : qAsConst(m_pieces.pieces)) {
            ++m_report.piecesCheckedAhead;
            m_report.aheadDecodedFrames += piece.decodedFrames;
            m_report.aheadMs += piece.elapsedMs;
        }
        m_report.aheadDecodedFrames += m_pieces.sourceDecodedFrames;
        m_report.aheadMs += m_pieces.sourceMs;
    }
    if (m_faults.isEmpty() && !aborted()) {
        for (const VerifySegment &segment : m_request.segments) {
            if (segment.sourceStart + segment.count > m_source.frames().size()) {
                fail(QStringLiteral("The plan takes source frames up to %1, the source has %2")
                         .arg(segment.sourceStart + segment.count - 1)
                         .arg(m_source.frames().size()));
                break;
            }
        }
    }
    for (int k = 0; k < m_request.segments.size(); ++k)
        m_pieceUsable << (m_faults.isEmpty() && pieceUsable(k));
    if (m_faults.isEmpty() && !aborted()) {
        if (m_report.frames != m_plannedFrames)
            m_countFault = QStringLiteral("The output has %1 video frames, the plan %2")
                               .arg(m_report.frames)
                               .arg(m_plannedFrames);
        // mkvmerge tells the tracks of both files while the frames are decoded.
        TrackIdentifier sourceTracks;
        TrackIdentifier outputTracks;
        std::future<bool> identified = std::async(std::launch::async, [&] {
            return sourceTracks.identify(m_request.source, m_abort) &&
                   outputTracks.identify(m_request.output, m_abort) &&
                   sourceTracks.readTags(m_request.source, m_abort) &&
                   outputTracks.readTags(m_request.output, m_abort);
        });
        checkTimestamps();
        if (!aborted())
            checkFrames();
        const bool tracksKnown = identified.get();
        if (!aborted())
            checkTracks(sourceTracks, outputTracks, tracksKnown);
    }

    m_report.elapsedMs = timer.elapsed();
    if (aborted()) {
        m_report.aborted = true;
        m_report.passed = false;
        m_report.reason = QStringLiteral("The check was aborted");
        return m_report;
    }
    m_report.passed = m_countFault.isEmpty() && m_faults.isEmpty();
    if (!m_countFault.isEmpty())
        m_report.reason = m_faults.isEmpty()
                              ? m_countFault
                              : m_countFault + QStringLiteral("; first difference: ") + m_faults.first();
    else if (!m_faults.isEmpty())
        m_report.reason = m_faults.first();
    return m_report;
}

bool Verification::checkPlan()
{
    int next = 0;
    for (int k = 0; k < m_request.segments.size(); ++k) {
        const VerifySegment &segment = m_request.segments.at(k);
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
    m_checked.fill(false, next);
    return true;
}

void Verification::checkTimestamps()
{
    // Output time runs on without gaps: each segment starts where the previous one ended, and within
    // a segment the frames keep their source spacing.
    QVector<qint64> expected(m_plannedFrames);
    qint64 segmentStart = m_request.firstFrameNs >= 0 ? m_request.firstFrameNs
                                                      : m_output.toNanoseconds(m_output.frames().first().pts);
    for (const VerifySegment &segment : m_request.segments) {
        if (segment.outputStart > 0) {
            const int lastSource = m_sourceOf.at(segment.outputStart - 1);
            segmentStart = expected.at(segment.outputStart - 1) + m_source.frameDurationNs(lastSource);
        }
        const qint64 shift = m_source.frameTimeNs(segment.sourceStart) - segmentStart;
        for (int i = 0; i < segment.count; ++i)
            expected[segment.outputStart + i] = m_source.frameTimeNs(segment.sourceStart + i) - shift;
    }

    const int frames = qMin(m_plannedFrames, m_output.frames().size());
    bool reported = false;
    for (int o = 0; o < frames; ++o) {
        const qint64 actual = m_output.toNanoseconds(m_output.frames().at(o).pts);
        const qint64 error = std::llabs(actual - expected.at(o));
        const double errorMs = double(error) / 1e6;
        m_report.maxTimestampErrorMs = qMax(m_report.maxTimestampErrorMs, errorMs);
        const int join = joinAt(o);
        if (join >= 0)
            m_report.joins[join].maxTimestampErrorMs =
                qMax(m_report.joins.at(join).maxTimestampErrorMs, errorMs);
        if (error > s_timestampToleranceNs && !reported) {
            reported = true;
            if (join >= 0)
                m_report.joins[join].passed = false;
            fail(QStringLiteral("%1: %2 is shown at %3 ms, expected %4 ms")
                     .arg(placeOf(o), frameText(o), msText(actual), msText(expected.at(o))));
        }
    }
}

void Verification::checkFrames()
{
    const int frames = qMin(m_plannedFrames, m_output.frames().size());
    QVector<Check> &checks = m_frameChecks;
    checks.fill(Check::None, frames);
    const auto mark = [&checks, frames](int first, int last, Check check) {
        for (int o = qMax(0, first); o <= qMin(last, frames - 1); ++o)
            checks[o] = qMax(checks.at(o), check);
    };
    if (m_request.mode == VerifyRequest::Mode::Full) {
        mark(0, frames - 1, Check::Compare);
    } else {
        // Edges and renumbered copies checked ahead are proven by their coded slices, as copies are;
        // the others are decoded whole.
        for (int k = 0; k < m_request.segments.size(); ++k) {
            const VerifySegment &segment = m_request.segments.at(k);
            if ((segment.reencoded || segment.renumbered) && !m_pieceUsable.at(k))
                mark(segment.outputStart, segment.outputStart + segment.count - 1, Check::Compare);
        }
        // Copied frames are proven by their coded slices. Around a join the output is decoded as a
        // player decodes it, by one decoder from the group before the join into the one after it:
        // the first pictures after the join against the source (they prove the parameter sets and
        // the decoder's state the piece before left in force), the last ones before it for errors.
        for (const VerifyJoinResult &join : qAsConst(m_report.joins)) {
            const int after = join.outputFrame;
            const int afterEnd = qMin(after + framesAroundJoin, m_output.keyFrameAfter(after)) - 1;
            if (continuesSource(join)) {
                mark(after, afterEnd, Check::Compare);
                continue;
            }
            const int key = qMax(0, m_output.keyFrameAtOrBefore(after - 1));
            const int first = qMax(key, after - framesAroundJoin);
            if (resumedBefore(join, first) && provenAfterJoin(join, afterEnd))
                continue;
            mark(first, after - 1, Check::Decode);
            mark(after, afterEnd, Check::Compare);
        }
        // A copied frame's coded slices prove its picture only under the source's parameter sets:
        // where others are in force, it is decoded.
        for (int o = 0; o < frames; ++o) {
            int pieceFrame = -1;
            if (checks.at(o) != Check::None || m_checked.at(o) || pieceOf(o, &pieceFrame) ||
                m_request.segments.at(m_segmentOf.at(o)).reencoded)
                continue;
            if (m_output.frames().at(o).parameterSets != m_source.frames().at(m_sourceOf.at(o)).parameterSets)
                checks[o] = Check::Compare;
        }
    }
    // Runs of frames to decode, each by one decoder in the output's order (a join's frames before and
    // after it in one run), the costliest first, shared out to as many workers as there are
    // processors: the next idle worker takes the next run.
    QVector<FrameRun> runs;
    for (int o = 0; o < frames;) {
        int last = o;
        while (last + 1 < frames && (checks.at(last + 1) == Check::None) == (checks.at(o) == Check::None))
            ++last;
        if (checks.at(o) != Check::None) {
            const Check check = std::find(checks.cbegin() + o, checks.cbegin() + last + 1, Check::Compare) !=
                                        checks.cbegin() + last + 1
                                    ? Check::Compare
                                    : Check::Decode;
            runs << FrameRun{o, last, check, runCost(o, last, check)};
        }
        o = last + 1;
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const FrameRun &a, const FrameRun &b) { return a.cost > b.cost; });
    std::vector<Readers> readers(workerCount(runs.size()));
    std::vector<QList<FrameOutcome>> found(runs.size());
    onWorkers(runs.size(), m_abort,
              [this, &runs, &found, &readers](int r, int w) { found[r] = checkRun(runs.at(r), readers[w]); });
    if (aborted())
        return;

    // Compared frames first, then those decoded for errors only, each in frame order: the first
    // fault reported is the one a viewer meets first among those that compare pictures.
    QList<FrameOutcome> compared;
    QList<FrameOutcome> decoded;
    for (int r = 0; r < runs.size(); ++r) {
        for (const FrameOutcome &outcome : found.at(r))
            (checks.value(outcome.frame) == Check::Compare ? compared : decoded) << outcome;
    }
    for (QList<FrameOutcome> *outcomes : {&compared, &decoded}) {
        std::stable_sort(outcomes->begin(), outcomes->end(),
                         [](const FrameOutcome &a, const FrameOutcome &b) { return a.frame < b.frame; });
        for (const FrameOutcome &outcome : qAsConst(*outcomes))
            applyOutcome(outcome);
    }
    m_report.decodedFrames = m_report.aheadDecodedFrames + m_resumedDecodedFrames;
    for (const Readers &own : readers)
        m_report.decodedFrames += own.decodedFrames();
    compareCodedSlices();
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
        } else {
            m_checked[o] = true;
            ++m_report.copiedFrames;
        }
    }
    return true;
}

void Verification::resumeParkedPieces()
{
    // A parked piece goes on with the output's packets after the join that follows its last frame; one
    // that ends the output is drained.
    QVector<int> parked;
    QVector<int> segmentAfter; // the segment after the piece's last one, -1 for none
    for (auto piece = m_pieces.pieces.cbegin(); piece != m_pieces.pieces.cend(); ++piece) {
        if (!piece->parked)
            continue;
        int after = -1;
        for (int k = 0; k + 1 < m_request.segments.size(); ++k) {
            const VerifySegment &segment = m_request.segments.at(k);
            if (segment.piece == piece.key() &&
                segment.pieceFrame + segment.count == piece->request.sourceFrames.size())
                after = k + 1;
        }
        parked << piece.key();
        segmentAfter << after;
    }
    QVector<PieceCheckResult> results(parked.size());
    onWorkers(parked.size(), m_abort, [&](int i, int) {
        PieceDecoder &decoder = *m_pieces.pieces.constFind(parked.at(i))->parked;
        const int after = segmentAfter.at(i);
        if (after < 0) {
            results[i] = decoder.drain();
            return;
        }
        const int join = m_request.segments.at(after).outputStart;
        const int showUntil = qMin(join + framesAroundJoin, m_output.keyFrameAfter(join));
        results[i] = decoder.resume(m_request.output, m_output, join, showUntil, m_abort);
    });
    for (int i = 0; i < parked.size(); ++i) {
        PieceCheckResult &piece = m_pieces.pieces[parked.at(i)];
        const int resumed = piece.parked->resumedFrames();
        m_resumedDecodedFrames += resumed;
        const int after = segmentAfter.at(i);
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

int Verification::Readers::decodedFrames() const
{
    int sum = 0;
    for (const std::unique_ptr<FrameReader> *reader : {&output, &source, &decoded})
        sum += *reader ? (*reader)->decodedFrames() : 0;
    return sum;
}

int Verification::runCost(int first, int last, Check check) const
{
    // From the key frame on; pictures decoded for errors only skip the deblocking filter and those
    // shown before the wanted ones that nothing refers to.
    const int output = last - qMax(0, m_output.keyFrameAtOrBefore(first)) + 1;
    if (check == Check::Decode)
        return output / 2;
    int pieceFrame = -1;
    if (pieceOf(first, &pieceFrame))
        return output;
    const int sourceFirst = m_sourceOf.at(first);
    return output + m_sourceOf.at(last) - qMax(0, m_source.keyFrameAtOrBefore(sourceFirst)) + 1;
}

FrameReader *Verification::openReader(std::unique_ptr<FrameReader> &reader, const MediaIndex &index,
                                      const QString &path, bool deblock, QList<FrameOutcome> &outcomes,
                                      int frame) const
{
    if (reader)
        return reader.get();
    auto opened = std::make_unique<FrameReader>(index);
    if (!opened->open(path)) {
        FrameOutcome failed;
        failed.frame = frame;
        failed.kind =
            &index == &m_output ? FrameOutcome::Kind::OutputFailed : FrameOutcome::Kind::SourceFailed;
        failed.text = opened->error();
        outcomes << failed;
        return nullptr;
    }
    if (!deblock)
        opened->skipDeblocking();
    reader = std::move(opened);
    return reader.get();
}

QList<Verification::FrameOutcome> Verification::checkRun(const FrameRun &run, Readers &readers) const
{
    using Kind = FrameOutcome::Kind;
    QList<FrameOutcome> outcomes;
    // A run with compared frames is decoded whole as a player shows it; frames of it before a join
    // are decoded for errors only, by the same decoder.
    FrameReader *output =
        run.check == Check::Compare
            ? openReader(readers.output, m_output, m_request.output, true, outcomes, run.first)
            : openReader(readers.decoded, m_output, m_request.output, false, outcomes, run.first);
    if (!output)
        return outcomes;
    for (int o = run.first; o <= run.last && !aborted(); ++o) {
        const bool compare = m_frameChecks.at(o) == Check::Compare;
        FrameOutcome outcome;
        outcome.frame = o;
        const AVFrame *outputFrame = output->frame(o);
        outcome.errors = output->takeDecodeErrors();
        if (!outputFrame) {
            outcome.kind = Kind::OutputFailed;
            outcome.text = output->error();
            outcomes << outcome;
            break;
        }
        if (!compare) {
            outcomes << outcome;
            continue;
        }
        if (const PieceCheckResult *piece = pieceOf(o, &outcome.pieceFrame)) {
            // The piece's own picture was compared with the source frame ahead.
            outcome.kind = FrameComparison::pictureHash(outputFrame) == piece->pictures.at(outcome.pieceFrame)
                               ? Kind::PieceMatch
                               : Kind::PieceMismatch;
            outcomes << outcome;
            continue;
        }
        const bool reencoded = m_request.segments.at(m_segmentOf.at(o)).reencoded;
        // A copied frame whose source picture was decoded ahead: equal hashes, identical pictures.
        const auto ahead = m_pieces.sourcePictures.constFind(m_sourceOf.at(o));
        if (!reencoded && ahead != m_pieces.sourcePictures.cend() &&
            FrameComparison::pictureHash(outputFrame) == *ahead) {
            outcome.kind = Kind::Identical;
            outcomes << outcome;
            continue;
        }
        FrameReader *source = openReader(readers.source, m_source, m_request.source, true, outcomes, o);
        if (!source)
            break;
        const AVFrame *sourceFrame = source->frame(m_sourceOf.at(o));
        // Damage in the source is not the job's doing; its frames are still compared.
        source->takeDecodeErrors();
        if (!sourceFrame) {
            outcome.kind = Kind::SourceFailed;
            outcome.text = source->error();
            outcomes << outcome;
            break;
        }
        outcome.text = FrameComparison::shapeDifference(outputFrame, sourceFrame);
        if (!outcome.text.isEmpty()) {
            outcome.kind = Kind::ShapeDiffers;
        } else if (reencoded) {
            outcome.kind = Kind::Measured;
            outcome.psnr = FrameComparison::psnr(outputFrame, sourceFrame);
        } else if (FrameComparison::identical(outputFrame, sourceFrame)) {
            outcome.kind = Kind::Identical;
        } else {
            outcome.kind = Kind::Different;
            outcome.psnr = FrameComparison::psnr(outputFrame, sourceFrame);
        }
        outcomes << outcome;
    }
    return outcomes;
}

void Verification::applyOutcome(const FrameOutcome &outcome)
{
    using Kind = FrameOutcome::Kind;
    const int o = outcome.frame;
    reportDecodeErrors(outcome.errors);
    const int join = joinAt(o);
    const auto failJoin = [this, join] {
        if (join >= 0)
            m_report.joins[join].passed = false;
    };
    switch (outcome.kind) {
    case Kind::OutputFailed:
        fail(QStringLiteral("%1: %2").arg(placeOf(o), outcome.text));
        return;
    case Kind::SourceFailed:
        fail(QStringLiteral("Source frame %1 cannot be decoded: %2")
                 .arg(m_sourceOf.value(o))
                 .arg(outcome.text));
        return;
    default:
        break;
    }
    if (join >= 0)
        ++m_report.joins[join].decodedFrames;
    // Decoded again for a join beside it after its picture was proven: counted once.
    if (m_checked.at(o) && (outcome.kind == Kind::PieceMatch || outcome.kind == Kind::Identical ||
                            outcome.kind == Kind::Measured))
        return;
    switch (outcome.kind) {
    case Kind::PieceMatch: {
        int pieceFrame = -1;
        const PieceCheckResult *piece = pieceOf(o, &pieceFrame);
        acceptPieceFrame(o, *piece, pieceFrame);
        break;
    }
    case Kind::PieceMismatch: {
        int pieceFrame = -1;
        const PieceCheckResult *piece = pieceOf(o, &pieceFrame);
        m_checked[o] = true;
        failJoin();
        fail(QStringLiteral("%1: %2 does not decode to the picture that %3 decodes to on its own")
                 .arg(placeOf(o), frameText(o), piece->request.file));
        break;
    }
    case Kind::ShapeDiffers:
        fail(QStringLiteral("%1: %2 does not match its source frame: %3")
                 .arg(placeOf(o), frameText(o), outcome.text));
        break;
    case Kind::Identical:
        m_checked[o] = true;
        ++m_report.copiedFrames;
        break;
    case Kind::Different:
        failJoin();
        fail(QStringLiteral("%1: %2 is planned as copied but is not bit-identical to its source frame (%3)")
                 .arg(placeOf(o), frameText(o), dbText(outcome.psnr)));
        break;
    case Kind::Measured:
        m_checked[o] = true;
        acceptReencoded(o, outcome.psnr);
        break;
    default:
        break;
    }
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
    const int join = joinAt(o);
    if (join >= 0)
        m_report.joins[join].passed = false;
    fail(QStringLiteral("%1: %2 is planned as copied but is not bit-identical to its source frame (%3)")
             .arg(placeOf(o), frameText(o), dbText(psnr)));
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

void Verification::reportDecodeErrors(const QList<FrameReader::DecodeError> &errors)
{
    for (const FrameReader::DecodeError &error : errors) {
        const int join = joinAt(error.frame);
        if (join >= 0) {
            VerifyJoinResult &result = m_report.joins[join];
            if (result.decodeErrors++ == 0)
                result.firstError = error.message;
            result.passed = false;
        }
        fail(QStringLiteral("%1: decoding output frame %2 reported \"%3\"")
                 .arg(placeOf(error.frame))
                 .arg(error.frame)
                 .arg(error.message));
    }
}

void Verification::compareCodedSlices()
{
    // Frames that were not decoded: the same coded slices as the source's frame (a copy), under the
    // same parameter sets, or as the piece checked ahead.
    const int frames = qMin(m_plannedFrames, m_output.frames().size());
    for (int o = 0; o < frames; ++o) {
        if (m_checked.at(o))
            continue;
        int pieceFrame = -1;
        if (const PieceCheckResult *piece = pieceOf(o, &pieceFrame)) {
            if (m_output.frames().at(o).slices == piece->slices.at(pieceFrame)) {
                acceptPieceFrame(o, *piece, pieceFrame);
                continue;
            }
            const int join = joinAt(o);
            if (join >= 0)
                m_report.joins[join].passed = false;
            fail(QStringLiteral("%1: %2 is not the coded picture that %3 holds there")
                     .arg(placeOf(o), frameText(o), piece->request.file));
            continue;
        }
        if (m_request.segments.at(m_segmentOf.at(o)).reencoded)
            continue;
        const int s = m_sourceOf.at(o);
        const bool sameSlices = m_output.frames().at(o).slices == m_source.frames().at(s).slices;
        if (sameSlices && m_output.frames().at(o).parameterSets == m_source.frames().at(s).parameterSets) {
            ++m_report.copiedFrames;
            continue;
        }
        const int join = joinAt(o);
        if (join >= 0)
            m_report.joins[join].passed = false;
        fail(QStringLiteral("%1: %2 is planned as copied but its %3 from its source frame's")
                 .arg(placeOf(o), frameText(o),
                      sameSlices ? QStringLiteral("parameter sets in force differ")
                                 : QStringLiteral("coded picture differs")));
    }
}

namespace {

// What differs between a track of the output and its source track: codec, language, name, flags, tags.
QStringList identityProblems(const TrackIdentifier::Track &found, const TrackIdentifier::Track &wanted,
                             const QStringList &foundTags, const QStringList &wantedTags)
{
    QStringList problems;
    const auto compare = [&problems](const QString &what, const QString &out, const QString &in) {
        if (out != in)
            problems
                << QStringLiteral("has %1 \"%2\" in the output, \"%3\" in the source").arg(what, out, in);
    };
    compare(QStringLiteral("codec"), found.codec, wanted.codec);
    compare(QStringLiteral("language"), found.language, wanted.language);
    // mkvmerge writes an IETF tag of its own for a track that has only the old language element.
    if (!wanted.languageIetf.isEmpty())
        compare(QStringLiteral("IETF language"), found.languageIetf, wanted.languageIetf);
    compare(QStringLiteral("name"), found.name, wanted.name);
    compare(QStringLiteral("default flag"), yesNo(found.isDefault), yesNo(wanted.isDefault));
    compare(QStringLiteral("forced flag"), yesNo(found.forced), yesNo(wanted.forced));
    compare(QStringLiteral("enabled flag"), yesNo(found.enabled), yesNo(wanted.enabled));
    if (foundTags != wantedTags)
        problems << tagProblem(foundTags, wantedTags);
    return problems;
}

} // namespace

void Verification::checkTracks(const TrackIdentifier &source, const TrackIdentifier &output, bool known)
{
    if (!known) {
        fail(source.error().isEmpty() ? output.error() : source.error());
        return;
    }
    if (output.title() != source.title())
        fail(QStringLiteral("The output's title is \"%1\", the source's \"%2\"")
                 .arg(output.title(), source.title()));
    if (output.tags(-1) != source.tags(-1))
        fail(QStringLiteral("The output's segment tags differ from the source's: %1")
                 .arg(tagProblem(output.tags(-1), source.tags(-1))));
    const auto nthOfType = [](const QList<TrackIdentifier::Track> &tracks, const QString &type, int n) {
        for (const TrackIdentifier::Track &track : tracks) {
            if (track.type == type && n-- == 0)
                return track;
        }
        return TrackIdentifier::Track();
    };

    const TrackIdentifier::Track sourceVideo = nthOfType(source.tracks(), QStringLiteral("video"), 0);
    const TrackIdentifier::Track outputVideo = nthOfType(output.tracks(), QStringLiteral("video"), 0);
    VerifyTrackResult video;
    video.type = QStringLiteral("video");
    video.sourceId = sourceVideo.id;
    video.outputId = outputVideo.id;
    video.codec = outputVideo.codec;
    video.language = outputVideo.language;
    QStringList videoProblems =
        identityProblems(outputVideo, sourceVideo, output.tags(outputVideo.id), source.tags(sourceVideo.id));
    if (outputVideo.displayDimensions != sourceVideo.displayDimensions ||
        outputVideo.pixelDimensions != sourceVideo.pixelDimensions) {
        videoProblems.prepend(
            QStringLiteral("the output's video is %1 shown at %2, the source's %3 shown at %4")
                .arg(outputVideo.pixelDimensions, outputVideo.displayDimensions, sourceVideo.pixelDimensions,
                     sourceVideo.displayDimensions));
    }
    if (!videoProblems.isEmpty()) {
        video.passed = false;
        video.reason = videoProblems.join(QStringLiteral("; "));
        fail(QStringLiteral("Video track: %1").arg(video.reason));
    }
    m_report.tracks << video;

    const qint64 videoStart = m_output.toNanoseconds(m_output.frames().first().pts);
    const int lastFrame = m_output.frames().size() - 1;
    const qint64 videoEnd =
        m_output.toNanoseconds(m_output.frames().at(lastFrame).pts) + m_output.frameDurationNs(lastFrame);
    const qint64 videoFrameNs = m_output.frameDurationNs(0);
    // The audio keeps its place against the first kept frame; a cut from frame 0 keeps the source's
    // own offset between audio and video.
    const int firstSource = m_request.segments.first().sourceStart;
    const qint64 firstSourceNs = m_source.toNanoseconds(m_source.frames().at(firstSource).pts);
    const qint64 keptStartNs = firstSource == 0 ? qMin<qint64>(0, firstSourceNs) : firstSourceNs;

    // The source times the output keeps, one span per segment.
    QList<QPair<qint64, qint64>> keptSpans;
    for (const VerifySegment &segment : m_request.segments) {
        const int last = segment.sourceStart + segment.count - 1;
        keptSpans << qMakePair(m_source.toNanoseconds(m_source.frames().at(segment.sourceStart).pts),
                               m_source.toNanoseconds(m_source.frames().at(last).pts) +
                                   m_source.frameDurationNs(last));
    }
    keptSpans.first().first = keptStartNs;
    // The output's timeline: a cut from frame 0 keeps the source's times, any other starts at 0.
    const KeptTimes kept(keptSpans, firstSource == 0 ? keptStartNs : 0);
    checkChapters(kept);

    for (const VerifyTrack &expected : m_request.tracks) {
        const bool inSource = std::any_of(
            source.tracks().cbegin(), source.tracks().cend(),
            [&expected](const TrackIdentifier::Track &track) { return track.id == expected.sourceId; });
        if (!inSource)
            fail(QStringLiteral("The source has no track %1").arg(expected.sourceId));
    }

    // Every track of the source but the video cut is carried in the source's order, or was left out
    // as asked: the n-th carried track of a type is the output's n-th of that type.
    QHash<QString, int> seen;
    seen[QStringLiteral("video")] = 1;
    int carried = 1;
    for (const TrackIdentifier::Track &wanted : source.tracks()) {
        if (wanted.id == sourceVideo.id)
            continue;
        VerifyTrackResult result;
        result.type = wanted.type;
        result.sourceId = wanted.id;
        result.codec = wanted.codec;
        result.language = wanted.languageIetf.isEmpty() ? wanted.language : wanted.languageIetf;
        const auto dropped =
            std::find_if(m_request.dropped.cbegin(), m_request.dropped.cend(),
                         [&wanted](const VerifyDroppedTrack &track) { return track.sourceId == wanted.id; });
        if (dropped != m_request.dropped.cend()) {
            result.dropped = true;
            result.reason = QStringLiteral("left out as asked: %1").arg(dropped->reason);
            m_report.tracks << result;
            continue;
        }
        ++carried;
        // FFmpeg keeps the tracks of a type in the file's order, as mkvmerge does.
        const int ordinal = seen[wanted.type]++;
        const TrackIdentifier::Track found = nthOfType(output.tracks(), wanted.type, ordinal);
        const MediaIndex::Stream *stream = nullptr;
        int streamOrdinal = 0;
        for (const MediaIndex::Stream &candidate : m_output.streams()) {
            if (candidate.type == wanted.type && streamOrdinal++ == ordinal)
                stream = &candidate;
        }
        result.outputId = found.id;
        const QString name =
            QStringLiteral("%1 track %2 of the source (%3%4)")
                .arg(wanted.type == QLatin1String("subtitles")
                         ? QStringLiteral("Subtitle")
                         : wanted.type.left(1).toUpper() + wanted.type.mid(1))
                .arg(wanted.id)
                .arg(result.language.isEmpty() ? QStringLiteral("und") : result.language)
                .arg(wanted.name.isEmpty() ? QString() : QStringLiteral(", \"%1\"").arg(wanted.name));
        QStringList problems;
        if (found.id < 0) {
            problems << QStringLiteral("is missing from the output");
        } else {
            problems << identityProblems(found, wanted, output.tags(found.id), source.tags(wanted.id));

            if (wanted.type == QLatin1String("audio")) {
                if (!stream || stream->packets == 0) {
                    problems << QStringLiteral("has no audio in the output");
                } else {
                    // A source whose audio starts late or ends early keeps only what it has.
                    const MediaIndex::Stream *sourceStream = nullptr;
                    qint64 expectedOffset = 0;
                    for (const MediaIndex::Stream &candidate : m_source.streams()) {
                        if (candidate.index == wanted.id && candidate.type == wanted.type) {
                            sourceStream = &candidate;
                            expectedOffset = qMax(candidate.startNs, keptStartNs) - firstSourceNs;
                        }
                    }
                    qint64 expectedLength = videoEnd - videoStart;
                    if (sourceStream && !keptSpans.isEmpty()) {
                        expectedLength = 0;
                        for (const QPair<qint64, qint64> &span : qAsConst(keptSpans))
                            expectedLength += qMax<qint64>(0, qMin(span.second, sourceStream->endNs) -
                                                                  qMax(span.first, sourceStream->startNs));
                    }
                    const qint64 offset = stream->startNs - videoStart - expectedOffset;
                    const qint64 difference = (stream->endNs - stream->startNs) - expectedLength;
                    const qint64 tolerance = stream->firstDurationNs + videoFrameNs;
                    // The cut lands on an audio frame; Matroska rounds to a millisecond.
                    const qint64 startTolerance = stream->firstDurationNs + 1000000;
                    result.startOffsetMs = double(offset) / 1e6;
                    result.durationDifferenceMs = double(difference) / 1e6;
                    result.toleranceMs = double(tolerance) / 1e6;
                    if (std::llabs(offset) > startTolerance)
                        problems << QStringLiteral(
                                        "starts %1 ms %2 its place against the video (allowed: %3 ms)")
                                        .arg(msText(std::llabs(offset)),
                                             offset > 0 ? QStringLiteral("after") : QStringLiteral("before"),
                                             msText(startTolerance));
                    if (std::llabs(difference) > tolerance)
                        problems << QStringLiteral(
                                        "lasts %1 ms, the source's audio over the kept times %2 ms "
                                        "(allowed difference: %3 ms)")
                                        .arg(msText(stream->endNs - stream->startNs), msText(expectedLength),
                                             msText(tolerance));
                }
            } else if (wanted.type == QLatin1String("subtitles")) {
                const MediaIndex::Stream *sourceStream = nullptr;
                for (const MediaIndex::Stream &candidate : m_source.streams()) {
                    if (candidate.index == wanted.id && candidate.type == wanted.type)
                        sourceStream = &candidate;
                }
                // ASS and SSA times are centiseconds; the others' milliseconds, as Matroska's.
                const bool centiseconds = wanted.codec.startsWith(QLatin1String("SubStation"));
                const qint64 tolerance = centiseconds ? 6000000 : 1000000;
                const KeptTimes::CueComparison cues = kept.compareCues(
                    sourceStream ? sourceStream->cues : QList<MediaIndex::Cue>(),
                    stream ? stream->cues : QList<MediaIndex::Cue>(), videoFrameNs + tolerance, tolerance,
                    SubtitleTrack::isBitmap(wanted.codecId));
                result.cues = cues.found;
                result.expectedCues = cues.expected;
                result.shortCues = cues.shortCues;
                problems << cues.problems;
            }
        }
        if (!problems.isEmpty()) {
            result.passed = false;
            result.reason = problems.join(QStringLiteral("; "));
            fail(QStringLiteral("%1 %2").arg(name, result.reason));
        }
        m_report.tracks << result;
    }
    if (output.tracks().size() > carried)
        fail(QStringLiteral("The output has %1 tracks, the source %2 to carry")
                 .arg(output.tracks().size())
                 .arg(carried));
}

void Verification::checkChapters(const KeptTimes &kept)
{
    // Chapters in the file are nanoseconds; they are compared to the microsecond.
    const KeptTimes::ChapterComparison chapters =
        kept.compareChapters(m_source.chapters(), m_output.chapters(), 1000);
    m_report.chapters.expected = chapters.expected;
    m_report.chapters.found = chapters.found;
    m_report.chapters.maxErrorMs = chapters.maxErrorMs;
    m_report.chapters.passed = chapters.problems.isEmpty();
    m_report.chapters.reason = chapters.problems.join(QStringLiteral("; "));
    for (const QString &problem : chapters.problems)
        fail(problem);
}

void Verification::fail(const QString &reason)
{
    if (m_faults.size() < s_maxFaults)
        m_faults << reason;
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

int Verification::joinAt(int outputFrame) const
{
    int found = -1;
    for (int j = 0; j < m_report.joins.size(); ++j) {
        const int at = m_report.joins.at(j).outputFrame;
        if (outputFrame < qMax(0, m_output.keyFrameAtOrBefore(at - 1)) ||
            outputFrame >= m_output.keyFrameAfter(at))
            continue;
        if (found < 0 ||
            std::abs(at - outputFrame) < std::abs(m_report.joins.at(found).outputFrame - outputFrame))
            found = j;
    }
    return found;
}

QString Verification::placeOf(int outputFrame) const
{
    const int join = joinAt(outputFrame);
    if (join >= 0)
        return QStringLiteral("At join %1 (output frame %2)")
            .arg(m_report.joins.at(join).index)
            .arg(m_report.joins.at(join).outputFrame);
    if (outputFrame < 0 || outputFrame >= m_segmentOf.size())
        return QStringLiteral("After the planned frames");
    const VerifySegment &segment = m_request.segments.at(m_segmentOf.at(outputFrame));
    return QStringLiteral("In segment %1 (output frames %2 to %3)")
        .arg(m_segmentOf.at(outputFrame) + 1)
        .arg(segment.outputStart)
        .arg(segment.outputStart + segment.count - 1);
}

QString Verification::frameText(int outputFrame) const
{
    if (outputFrame < m_sourceOf.size())
        return QStringLiteral("output frame %1 (source frame %2)")
            .arg(outputFrame)
            .arg(m_sourceOf.at(outputFrame));
    return QStringLiteral("output frame %1").arg(outputFrame);
}
