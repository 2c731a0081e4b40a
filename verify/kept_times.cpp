/*
 * Maps source times onto an output timeline made of kept spans laid end to end, then judges an
 * output's cues and chapters against that mapping. The constructor gives each span its output
 * start. compareCues clips and maps every source cue, sorts expected and found cues by start then
 * end, and pairs them greedily within a tolerance. compareChapters maps each chapter into the
 * first span ending after its start and compares the two lists in order.
 */
#include "verify/kept_times.h"

#include <algorithm>
#include <cstdlib>

namespace {

QString ms(qint64 ns)
{
    return QString::number(double(ns) / 1e6, 'f', 3);
}

struct ExpectedCue
{
    qint64 startNs = 0;
    qint64 endNs = 0;
    qint64 sourceStartNs = 0;
    bool optional = false;
    bool matched = false;
};

bool earlier(qint64 startA, qint64 endA, qint64 startB, qint64 endB)
{
    return startA != startB ? startA < startB : endA < endB;
}

} // namespace

// Each span starts on the output where the previous one ended. Example: spans of 10–20 s and 30–35
// s, starting from 0, begin at output 0 and 10 s. The order is taken as given.
KeptTimes::KeptTimes(const QList<QPair<qint64, qint64>> &spans, qint64 firstOutputNs)
{
    qint64 output = firstOutputNs;
    for (const QPair<qint64, qint64> &span : spans) {
        m_spans << Span{span.first, span.second, output};
        output += span.second - span.first;
    }
}

KeptTimes::CueComparison KeptTimes::compareCues(const QList<MediaIndex::Cue> &source,
                                                const QList<MediaIndex::Cue> &output, qint64 shortNs,
                                                qint64 toleranceNs, bool ownDuration) const
{
    CueComparison result;
    // A cue keeps its parts in kept time; the spans follow each other on the output, so the parts
    // make one cue from the first part's start to the last part's end.
    QList<ExpectedCue> expected;
    for (const MediaIndex::Cue &cue : source) {
        ExpectedCue mapped;
        bool overlaps = false;
        for (const Span &span : m_spans) {
            // This is the cue's part inside this span. Example with the spans above: a cue at
            // 18–32 s gives 8–10 s and 10–12 s, so it maps to 8–12 s.
            const qint64 from = qMax(cue.startNs, span.sourceStartNs);
            const qint64 to = qMin(cue.endNs, span.sourceEndNs);
            if (to <= from)
                continue;
            const qint64 shift = span.outputStartNs - span.sourceStartNs;
            if (!overlaps)
                mapped.startNs = from + shift;
            mapped.endNs = to + shift;
            overlaps = true;
        }
        if (!overlaps)
            continue;
        mapped.sourceStartNs = cue.startNs;
        // Shortness is judged on the clipped length, before ownDuration stretches it; with
        // ownDuration, the cue above would end at 8 + 14 = 22 s.
        mapped.optional = mapped.endNs - mapped.startNs < shortNs;
        if (ownDuration)
            mapped.endNs = mapped.startNs + (cue.endNs - cue.startNs);
        ++(mapped.optional ? result.shortCues : result.expected);
        expected << mapped;
    }
    std::sort(expected.begin(), expected.end(), [](const ExpectedCue &a, const ExpectedCue &b) {
        return earlier(a.startNs, a.endNs, b.startNs, b.endNs);
    });
    QList<MediaIndex::Cue> found = output;
    std::sort(found.begin(), found.end(), [](const MediaIndex::Cue &a, const MediaIndex::Cue &b) {
        return earlier(a.startNs, a.endNs, b.startNs, b.endNs);
    });
    result.found = found.size();

    int unexpected = 0;
    const MediaIndex::Cue *firstUnexpected = nullptr;
    int low = 0;
    for (const MediaIndex::Cue &cue : qAsConst(found)) {
        // Both lists are sorted by start, so low only moves forward, past expected cues that start
        // too early for this cue and for every later one.
        while (low < expected.size() && expected.at(low).startNs < cue.startNs - toleranceNs)
            ++low;
        bool matched = false;
        for (int j = low; j < expected.size() && expected.at(j).startNs <= cue.startNs + toleranceNs; ++j) {
            ExpectedCue &candidate = expected[j];
            // The first unmatched candidate within tolerance at both ends is taken, so each
            // expected cue matches at most one found cue.
            if (!candidate.matched && std::llabs(candidate.endNs - cue.endNs) <= toleranceNs) {
                candidate.matched = true;
                matched = true;
                break;
            }
        }
        // The post-increment records only the first unmatched cue while still counting all of
        // them.
        if (!matched && unexpected++ == 0)
            firstUnexpected = &cue;
    }
    int missing = 0;
    const ExpectedCue *firstMissing = nullptr;
    for (const ExpectedCue &cue : qAsConst(expected)) {
        // Short cues left unmatched are allowed to be missing.
        if (!cue.matched && !cue.optional && missing++ == 0)
            firstMissing = &cue;
    }

    // The found count may lie anywhere from expected up to expected plus shortCues.
    if (result.found < result.expected || result.found > result.expected + result.shortCues)
        result.problems << QStringLiteral("has %1 cues in the output, %2 expected (and %3 that keep less "
                                          "than a frame, which may go)")
                               .arg(result.found)
                               .arg(result.expected)
                               .arg(result.shortCues);
    if (firstMissing)
        result.problems << QStringLiteral("misses %1 cues of the source over the kept times, the first at "
                                          "%2 ms in the source (%3 ms to %4 ms in the output)")
                               .arg(missing)
                               .arg(ms(firstMissing->sourceStartNs), ms(firstMissing->startNs),
                                    ms(firstMissing->endNs));
    if (firstUnexpected)
        result.problems << QStringLiteral("has %1 cues that match no cue of the source over the kept "
                                          "times, the first at %2 ms to %3 ms")
                               .arg(unexpected)
                               .arg(ms(firstUnexpected->startNs), ms(firstUnexpected->endNs));
    return result;
}

KeptTimes::ChapterComparison KeptTimes::compareChapters(const QList<MediaIndex::Chapter> &source,
                                                        const QList<MediaIndex::Chapter> &output,
                                                        qint64 toleranceNs) const
{
    ChapterComparison result;
    QList<MediaIndex::Chapter> expected;
    for (const MediaIndex::Chapter &chapter : source) {
        for (const Span &span : m_spans) {
            // Spans ending at or before the chapter's start are passed over. A chapter that
            // reaches no later span, or ends before that span starts, is dropped. Example: a span
            // of 30–35 s placed at output 10 s maps a chapter at 32 s to 12 s and one at 25–31 s
            // to 10 s.
            if (chapter.startNs >= span.sourceEndNs)
                continue;
            // The first span that ends after the chapter's start: the chapter starts in it, or
            // before it and is moved to its start when it reaches into it.
            if (chapter.startNs >= span.sourceStartNs)
                expected << MediaIndex::Chapter{chapter.startNs - span.sourceStartNs + span.outputStartNs, 0,
                                                chapter.title};
            else if (chapter.endNs > span.sourceStartNs)
                expected << MediaIndex::Chapter{span.outputStartNs, 0, chapter.title};
            break;
        }
    }
    result.expected = expected.size();
    result.found = output.size();
    if (result.found != result.expected)
        result.problems << QStringLiteral("The output has %1 chapters, %2 expected from the source's %3")
                               .arg(result.found)
                               .arg(result.expected)
                               .arg(source.size());
    qint64 worst = 0;
    // Pairs are compared in order up to the length of the shorter list. The first wrong title or
    // start stops the loop, and that pair's error is already counted in worst.
    for (int i = 0; i < qMin(expected.size(), output.size()); ++i) {
        const MediaIndex::Chapter &want = expected.at(i);
        const MediaIndex::Chapter &got = output.at(i);
        const qint64 error = std::llabs(got.startNs - want.startNs);
        worst = qMax(worst, error);
        if (got.title != want.title) {
            result.problems << QStringLiteral("Chapter %1 of the output is \"%2\", \"%3\" expected")
                                   .arg(i + 1)
                                   .arg(got.title, want.title);
            break;
        }
        if (error > toleranceNs) {
            result.problems << QStringLiteral(
                                   "Chapter %1 of the output (\"%2\") starts at %3 ms, %4 ms expected")
                                   .arg(i + 1)
                                   .arg(got.title, ms(got.startNs), ms(want.startNs));
            break;
        }
    }
    result.maxErrorMs = double(worst) / 1e6;
    return result;
}
