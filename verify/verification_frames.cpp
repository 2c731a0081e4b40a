#include "verify/verification.h"

#include "verify/check_texts.h"
#include "verify/frame_comparison.h"
#include "verify/workers.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

const qint64 s_timestampToleranceNs = 1000000; // 1 ms

} // namespace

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
        if (error <= s_timestampToleranceNs || reported)
            continue;
        reported = true;
        failAt(o, QStringLiteral("%1: %2 is shown at %3 ms, expected %4 ms")
                      .arg(placeOf(o), frameText(o), msText(actual), msText(expected.at(o))));
    }
}

void Verification::checkFrames()
{
    planFrameChecks(qMin(m_plannedFrames, m_output.frames().size()));
    // Runs of frames to decode, each by one decoder in the output's order (a join's frames before and
    // after it in one run), the costliest first, shared out to as many workers as there are
    // processors: the next idle worker takes the next run.
    const QVector<FrameRun> runs = frameRuns();
    std::vector<Readers> readers(workerCount(runs.size()));
    std::vector<QList<FrameOutcome>> found(runs.size());
    onWorkers(runs.size(), m_abort,
              [this, &runs, &found, &readers](int r, int w) { found[r] = checkRun(runs.at(r), readers[w]); });
    if (aborted())
        return;
    applyOutcomes(runs, found);
    m_report.decodedFrames = m_report.aheadDecodedFrames + m_resumedDecodedFrames;
    for (const Readers &own : readers)
        m_report.decodedFrames += own.decodedFrames();
    compareCodedSlices();
}

void Verification::planFrameChecks(int frames)
{
    m_frameChecks.fill(Check::None, frames);
    if (m_request.mode == VerifyRequest::Mode::Full) {
        mark(0, frames - 1, Check::Compare);
        return;
    }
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
        if (m_frameChecks.at(o) != Check::None || m_checked.at(o) || pieceOf(o, &pieceFrame) ||
            m_request.segments.at(m_segmentOf.at(o)).reencoded)
            continue;
        if (m_output.frames().at(o).parameterSets != m_source.frames().at(m_sourceOf.at(o)).parameterSets)
            m_frameChecks[o] = Check::Compare;
    }
}

void Verification::mark(int first, int last, Check check)
{
    for (int o = qMax(0, first); o <= qMin(last, m_frameChecks.size() - 1); ++o)
        m_frameChecks[o] = qMax(m_frameChecks.at(o), check);
}

QVector<Verification::FrameRun> Verification::frameRuns() const
{
    const QVector<Check> &checks = m_frameChecks;
    const int frames = checks.size();
    QVector<FrameRun> runs;
    for (int o = 0; o < frames;) {
        int last = o;
        while (last + 1 < frames && (checks.at(last + 1) == Check::None) == (checks.at(o) == Check::None))
            ++last;
        if (checks.at(o) != Check::None) {
            const auto end = checks.cbegin() + last + 1;
            const Check check =
                std::find(checks.cbegin() + o, end, Check::Compare) != end ? Check::Compare : Check::Decode;
            runs << FrameRun{o, last, check, runCost(o, last, check)};
        }
        o = last + 1;
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const FrameRun &a, const FrameRun &b) { return a.cost > b.cost; });
    return runs;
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

int Verification::Readers::decodedFrames() const
{
    int sum = 0;
    for (const std::unique_ptr<FrameReader> *reader : {&output, &source, &decoded})
        sum += *reader ? (*reader)->decodedFrames() : 0;
    return sum;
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
        if (m_frameChecks.at(o) != Check::Compare) {
            outcomes << outcome;
            continue;
        }
        const FrameOutcome compared = compareFrame(o, outputFrame, readers, outcomes);
        if (compared.frame < 0)
            break;
        outcome.kind = compared.kind;
        outcome.text = compared.text;
        outcome.psnr = compared.psnr;
        outcome.pieceFrame = compared.pieceFrame;
        outcomes << outcome;
        if (outcome.kind == Kind::SourceFailed)
            break;
    }
    return outcomes;
}

Verification::FrameOutcome Verification::compareFrame(int o, const AVFrame *outputFrame, Readers &readers,
                                                      QList<FrameOutcome> &outcomes) const
{
    using Kind = FrameOutcome::Kind;
    FrameOutcome outcome;
    outcome.frame = o;
    if (const PieceCheckResult *piece = pieceOf(o, &outcome.pieceFrame)) {
        // The piece's own picture was compared with the source frame ahead.
        outcome.kind = FrameComparison::pictureHash(outputFrame) == piece->pictures.at(outcome.pieceFrame)
                           ? Kind::PieceMatch
                           : Kind::PieceMismatch;
        return outcome;
    }
    const bool reencoded = m_request.segments.at(m_segmentOf.at(o)).reencoded;
    // A copied frame whose source picture was decoded ahead: equal hashes, identical pictures.
    const auto ahead = m_pieces.sourcePictures.constFind(m_sourceOf.at(o));
    if (!reencoded && ahead != m_pieces.sourcePictures.cend() &&
        FrameComparison::pictureHash(outputFrame) == *ahead) {
        outcome.kind = Kind::Identical;
        return outcome;
    }
    FrameReader *source = openReader(readers.source, m_source, m_request.source, true, outcomes, o);
    if (!source)
        return FrameOutcome(); // frame -1: the reader's failure is among the outcomes
    const AVFrame *sourceFrame = source->frame(m_sourceOf.at(o));
    // Damage in the source is not the job's doing; its frames are still compared.
    source->takeDecodeErrors();
    if (!sourceFrame) {
        outcome.kind = Kind::SourceFailed;
        outcome.text = source->error();
        return outcome;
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
    return outcome;
}

void Verification::applyOutcomes(const QVector<FrameRun> &runs, const std::vector<QList<FrameOutcome>> &found)
{
    // Compared frames first, then those decoded for errors only, each in frame order: the first
    // fault reported is the one a viewer meets first among those that compare pictures.
    QList<FrameOutcome> compared;
    QList<FrameOutcome> decoded;
    for (int r = 0; r < runs.size(); ++r) {
        for (const FrameOutcome &outcome : found.at(r))
            (m_frameChecks.value(outcome.frame) == Check::Compare ? compared : decoded) << outcome;
    }
    for (QList<FrameOutcome> *outcomes : {&compared, &decoded}) {
        std::stable_sort(outcomes->begin(), outcomes->end(),
                         [](const FrameOutcome &a, const FrameOutcome &b) { return a.frame < b.frame; });
        for (const FrameOutcome &outcome : qAsConst(*outcomes))
            applyOutcome(outcome);
    }
}

void Verification::applyOutcome(const FrameOutcome &outcome)
{
    using Kind = FrameOutcome::Kind;
    const int o = outcome.frame;
    reportDecodeErrors(outcome.errors);
    if (outcome.kind == Kind::OutputFailed) {
        fail(QStringLiteral("%1: %2").arg(placeOf(o), outcome.text));
        return;
    }
    if (outcome.kind == Kind::SourceFailed) {
        fail(QStringLiteral("Source frame %1 cannot be decoded: %2")
                 .arg(m_sourceOf.value(o))
                 .arg(outcome.text));
        return;
    }
    const int join = joinAt(o);
    if (join >= 0)
        ++m_report.joins[join].decodedFrames;
    // Decoded again for a join beside it after its picture was proven: counted once.
    if (m_checked.at(o) && (outcome.kind == Kind::PieceMatch || outcome.kind == Kind::Identical ||
                            outcome.kind == Kind::Measured))
        return;
    int pieceFrame = -1;
    const PieceCheckResult *piece = pieceOf(o, &pieceFrame);
    switch (outcome.kind) {
    case Kind::PieceMatch:
        acceptPieceFrame(o, *piece, pieceFrame);
        return;
    case Kind::PieceMismatch:
        m_checked[o] = true;
        failAt(o, QStringLiteral("%1: %2 does not decode to the picture that %3 decodes to on its own")
                      .arg(placeOf(o), frameText(o), piece->request.file));
        return;
    case Kind::ShapeDiffers:
        fail(QStringLiteral("%1: %2 does not match its source frame: %3")
                 .arg(placeOf(o), frameText(o), outcome.text));
        return;
    case Kind::Identical:
        m_checked[o] = true;
        ++m_report.copiedFrames;
        return;
    case Kind::Different:
        failAt(o,
               QStringLiteral("%1: %2 is planned as copied but is not bit-identical to its source frame (%3)")
                   .arg(placeOf(o), frameText(o), dbText(outcome.psnr)));
        return;
    case Kind::Measured:
        m_checked[o] = true;
        acceptReencoded(o, outcome.psnr);
        return;
    default:
        return;
    }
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
            failAt(o, QStringLiteral("%1: %2 is not the coded picture that %3 holds there")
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
        failAt(o, QStringLiteral("%1: %2 is planned as copied but its %3 from its source frame's")
                      .arg(placeOf(o), frameText(o),
                           sameSlices ? QStringLiteral("parameter sets in force differ")
                                      : QStringLiteral("coded picture differs")));
    }
}
