/*
 * Turns kept frame ranges into a CutPlan for a key-frame-based split: audio cut times, output
 * frame times, records per key-frame group, and pieces that are either copied or re-encoded
 * through Trim selections. plan() runs fixed steps: records are made per cut, buildPieces turns
 * them into copy and encode pieces, placeLeadingPictures re-bases the pieces on split points that
 * include open-GOP leading pictures, and copyDecodableHeads turns the start of some re-encoded
 * groups into partial copies. The last two steps depend on setLeadingPictures and setDecodeOrder
 * having been called before plan(), as measured times depend on setFrameTimes. Every decision is
 * reported line by line through the info sink.
 */
#include "cutting/cut_planner.h"

#include "common/helpers.h"
#include "cutting/decodable_head.h"

#include <QVector>

#include <algorithm>

// Key frames are sorted once here; the binary search in keyIndexAtOrBefore and the early break in
// findKeyFrameBracket rely on ascending order.
CutPlanner::CutPlanner(const QList<int> &keyFrames, int frameCount, const Rational &frameRate, InfoSink info)
    : m_keyFrames(keyFrames), m_frameCount(frameCount), m_frameRate(frameRate), m_info(std::move(info))
{
    std::sort(m_keyFrames.begin(), m_keyFrames.end());
}

void CutPlanner::setFrameTimes(const QList<qint64> &timesNs, qint64 endNs)
{
    m_timesNs = timesNs;
    m_endNs = endNs;
}

// Measured times win when set, and a frame at or past their end gets endNs. Otherwise the time is
// frame * den / num seconds in integer nanoseconds, e.g. frame 12 at 24000/1001 is 12 * 1001 *
// 1000000000 / 24000 = 500500000 ns. An invalid rate gives 0 for every frame.
qint64 CutPlanner::frameTimeNs(int frame) const
{
    if (!m_timesNs.isEmpty())
        return frame < m_timesNs.size() ? m_timesNs.at(frame) : m_endNs;
    return m_frameRate.isValid() ? qint64(frame) * m_frameRate.den * 1000000000LL / m_frameRate.num : 0;
}

QString CutPlanner::pieceName(const QString &inputFile, int number)
{
    return baseNameOf(inputFile) + QLatin1String("_cut_") + padTo3(number) + QLatin1String(".mkv");
}

void CutPlanner::info(const QString &line) const
{
    if (m_info)
        m_info(line);
}

// Empty cuts are dropped before anything is recorded, so cuts, audioCuts, times and records all
// follow the same non-empty cuts.
CutPlan CutPlanner::plan(const FrameRanges &cuts, const QString &inputFile) const
{
    CutPlan plan;
    info(QStringLiteral("collecting cut list and audio cuts,.."));
    for (const FrameRange &cut : cuts) {
        const QString entry = rangeText(cut.start, cut.end);
        info(QLatin1String(" current cut: ") + entry);
        if (cut.isEmpty()) {
            // A range without frames would become a selection of "length=0", which means "to the end".
            info(QLatin1String(" ") + tr("ignoring empty cut: %1").arg(entry));
            continue;
        }
        plan.cuts << cut;
        addAudioCut(cut.start, cut.end, &plan);
        addCutRecords(cut.start, cut.end, &plan);
        plan.keptFrames += cut.count();
    }

    addOutputTimes(&plan);
    // Both lengths are only reported; a difference between them changes nothing in the plan.
    double audioLength = 0;
    for (const TimeRange &range : qAsConst(plan.times))
        audioLength += range.end.toDouble() - range.start.toDouble();
    double videoLength = 0;
    for (const FrameRange &cut : qAsConst(plan.cuts))
        videoLength += double(frameTimeNs(cut.end) - frameTimeNs(cut.start)) / 1e9;
    info(QLatin1String(" -> calculated audio length: ") + secondsToTimeText(audioLength) +
         QLatin1String(", in seconds: ") + QString::number(audioLength, 'g', 6));
    info(QLatin1String(" -> calculated video length: ") + secondsToTimeText(videoLength) +
         QLatin1String(", in seconds: ") + QString::number(videoLength, 'g', 6));

    // Order matters: placeLeadingPictures re-bases the pieces buildPieces made, and
    // copyDecodableHeads works on those re-based pieces and their split points.
    buildPieces(inputFile, &plan);
    placeLeadingPictures(inputFile, &plan);
    copyDecodableHeads(inputFile, &plan);
    return plan;
}

// A cut from frame 0 writes an empty start in the "start-end" text for mkvmerge and starts its
// time range at 0; times holds the same range in seconds.
void CutPlanner::addAudioCut(int start, int end, CutPlan *plan) const
{
    // A kept range from frame 0 keeps what lies before the first frame, as a start offset.
    const qint64 startNs = start != 0 ? frameTimeNs(start) : 0;
    const qint64 endNs = frameTimeNs(end);
    // Whole milliseconds, half a one up, counted in integers: through the rate as a double, a frame that
    // lies on half a millisecond (frame 12 at 24000/1001: 500.5 ms) fell on either side.
    const auto text = [](qint64 ns) {
        // Rounding example: 500500000 ns plus 500000 gives 501000000, which divides to 501 ms. A
        // time of 0 ms is written as plain 00:00:00 instead of going through clockText.
        const qint64 ms = (ns + 500000) / 1000000;
        if (ms == 0)
            return QStringLiteral("00:00:00");
        return clockText(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    };
    const QString startText = start != 0 ? text(startNs) : QString();
    const QString endText = end != 0 ? text(endNs) : QString();
    info(QLatin1String(" -> time cut: ") + startText + QLatin1Char('-') + endText);
    plan->audioCuts << startText + QLatin1Char('-') + endText;
    plan->times << TimeRange{Rational(startNs, 1000000000LL), Rational(endNs, 1000000000LL)};
}

// Example at 40 ms per frame with cuts 0-10 and 20-30: the first keeps 0 to 360 ms with nothing
// removed; the second removes 800 - 400 = 400 ms, so frame 20 is output at 400 ms, right after
// frame 9.
void CutPlanner::addOutputTimes(CutPlan *plan) const
{
    // Each kept range starts where the previous one ended; a range keeps its frames' spacing.
    qint64 removedNs = 0;
    qint64 previousEndNs = 0;
    for (const FrameRange &cut : qAsConst(plan->cuts)) {
        const qint64 startNs = cut.start != 0 ? frameTimeNs(cut.start) : 0;
        const qint64 endNs = frameTimeNs(cut.end);
        // A cut may not start before the previous cut ended, and each frame up to and including
        // its end must be later than the one before. For a cut from frame 0, frame 0's own time
        // must be at least 0.
        bool ordered = frameTimeNs(cut.start) >= startNs && startNs >= previousEndNs;
        for (int f = cut.start + 1; ordered && f <= cut.end; ++f)
            ordered = frameTimeNs(f) > frameTimeNs(f - 1);
        if (startNs < 0 || !ordered) {
            plan->refusal = tr("The frames %1 have no rising times in the source (%2 ms to %3 ms).")
                                .arg(rangeText(cut.start, cut.end))
                                .arg(double(startNs) / 1e6)
                                .arg(double(endNs) / 1e6);
            // A refusal stops at the first unordered cut and leaves no output times at all,
            // including those of the earlier cuts.
            plan->outputTimesNs.clear();
            return;
        }
        removedNs += startNs - previousEndNs;
        previousEndNs = endNs;
        for (int f = cut.start; f < cut.end; ++f)
            plan->outputTimesNs << frameTimeNs(f) - removedNs;
    }
}

// Linear scan for the group that holds frame: the last key at or before it and the next key, with
// 0 and m_frameCount used at the ends. E.g. keys 0, 50, 100 with 150 frames: frame 70 gives (50,
// 100) and frame 120 gives (100, 150).
QPair<int, int> CutPlanner::findKeyFrameBracket(int frame) const
{
    int groupStart = 0;
    int groupEnd = m_frameCount;
    for (const int key : m_keyFrames) {
        if (key <= frame) {
            groupStart = key;
        } else {
            groupEnd = key;
            break;
        }
    }
    return qMakePair(groupStart, groupEnd);
}

// Examples with keys 0, 50, 100, 150 and 200 frames: 10-50 is A1, ending on the next key; 10-70 is
// A2, one record over groups 0-100; 0-70 gives B1 0-50 whole and B4 50-70; 10-100 gives B1 10-50,
// B2 50-100 and no end record.
void CutPlanner::addCutRecords(int start, int end, CutPlan *plan) const
{
    const QPair<int, int> s = findKeyFrameBracket(start);
    // The end of the video ends its last group as a key frame would: that group is copied whole.
    const QPair<int, int> e =
        end >= m_frameCount ? qMakePair(m_frameCount, m_frameCount) : findKeyFrameBracket(end);
    const auto add = [this, plan](const CutRecord &record, const QString &message) {
        info(QLatin1String("   ") +
             message.arg(cutEntryText(record.groupStart, record.groupEnd, record.cutStart, record.cutEnd)));
        plan->records << record;
    };

    // The end is exclusive: an end on the next key frame still lies in the start's group.
    if ((s.first == e.first && s.second == e.second) || end == s.second) {
        add({s.first, s.second, start, end}, tr("A1: adding to cuts: %1"));
        return;
    }
    // A start on a key frame keeps its first group whole, so that group is copied, not re-encoded.
    if (s.second == e.first && start != s.first) {
        add({s.first, e.second, start, end}, tr("A2: adding to cuts: %1"));
        return;
    }
    add({s.first, s.second, start, s.second}, tr("B1: adding startCut to cuts: %1"));
    if (s.second < e.first)
        add({s.second, e.first, s.second, e.first}, tr("B2: adding middleCut to cuts: %1"));
    if (end == e.first)
        info(QStringLiteral(" no end cut needed, middle cut ends with end"));
    else if (end == e.second - 1)
        add({e.first, e.second, e.first, end}, tr("B3: adding middle&endCut to cuts: %1"));
    else
        add({e.first, e.second, e.first, end}, tr("B4: adding endCut to cuts: %1"));
}

// Whole-group records become copy pieces, joined while each starts where the last copy ended.
// Other records become encode pieces, and a record shares the current encode piece when its group
// starts at lastStart or not after lastEnd; the piece's source then grows to cover it.
void CutPlanner::buildPieces(const QString &inputFile, CutPlan *plan) const
{
    info(QStringLiteral("building trim and video parts,..."));
    QList<PlanPiece> &pieces = plan->pieces;
    const QString keep = QStringLiteral("KEEP");
    int lastStart = -1;
    int lastEnd = -1;

    for (const CutRecord &record : qAsConst(plan->records)) {
        const int gs = record.groupStart;
        const int ge = record.groupEnd;
        const int cs = record.cutStart;
        const int ce = record.cutEnd;

        if (record.isWholeGroup()) {
            // Whole groups next to each other become one copied piece.
            if (!pieces.isEmpty() && pieces.last().kind == PlanPiece::Kind::Copy &&
                gs == pieces.last().source.end) {
                PlanPiece &last = pieces.last();
                last.source.end = ge;
                info(QLatin1String("   ") +
                     tr("removed last, now adding(7) %1 <> %2 for %3")
                         .arg(pieceName(inputFile, last.number), keep, rangeText(last.source.start, ge)));
            } else {
                PlanPiece piece;
                piece.number = pieces.size() + 1;
                piece.source = {gs, ge};
                piece.kind = PlanPiece::Kind::Copy;
                pieces << piece;
                info(QLatin1String("  ") + tr("adding(6) %1 <> %2 for %3-%4")
                                               .arg(pieceName(inputFile, piece.number), keep)
                                               .arg(cs)
                                               .arg(ce));
            }
            continue;
        }

        // Records that share groups re-encode from one piece.
        bool continues = true;
        // E.g. keys 0, 50 and cuts 10-30 then 40-70 give records 0-50/10-30 and 0-100/40-70. The
        // second starts at lastStart 0, so both become one piece 0-100 with
        // Trim(10,length=20)+Trim(40,length=30).
        if (gs == lastStart) {
            lastEnd = qMax(lastEnd, ge);
        } else if (gs > lastEnd) {
            continues = false;
            PlanPiece piece;
            piece.number = pieces.size() + 1;
            piece.kind = PlanPiece::Kind::Encode;
            pieces << piece;
            lastStart = gs;
            lastEnd = ge;
        } else {
            lastEnd = qMax(lastEnd, ge);
        }
        PlanPiece &piece = pieces.last();
        piece.source = {lastStart, lastEnd};
        // Offsets count from lastStart, which equals firstServed() here because no leading
        // pictures are set yet.
        piece.trims << TrimTerm{cs - lastStart, ce - cs};
        QString message;
        if (!continues && cs == gs)
            message = tr("adding(2) %1 <> %2 for %3-%4");
        else if (ce == ge)
            message = tr("adding(3) %1 <> %2 for %3-%4");
        else
            message = tr("adding(4) %1 <> %2 for %3-%4");
        info(QLatin1String("  ") +
             message.arg(pieceName(inputFile, piece.number), piece.trimText()).arg(cs).arg(ce));
    }

    // A single piece changes nothing in the plan; these lines only report it as a trim of the
    // input file itself.
    if (pieces.size() == 1) {
        const PlanPiece &only = pieces.first();
        const QString value = only.kind == PlanPiece::Kind::Copy ? keep : only.trimText();
        info(QLatin1String("  single trim: ") +
             tr("removing %1 <> %2 from trim list").arg(pieceName(inputFile, only.number), value));
        info(QLatin1String("  single trim: ") + tr("adding(5) %1 <> %2 to trim list").arg(inputFile, value));
    }
}

// m_openGops records whether any key frame has leading pictures; without one, placeLeadingPictures
// leaves the pieces as buildPieces made them.
void CutPlanner::setLeadingPictures(const QList<KeyFrame> &keyFrames)
{
    m_leading.clear();
    m_openGops = false;
    for (const KeyFrame &key : keyFrames) {
        m_leading.insert(key.frame, key);
        m_openGops = m_openGops || key.leading > 0;
    }
}

// The index selects a key in the sorted list, whose frame is then looked up in m_leading. An index
// outside the list gives 0, and a negative count is read as 0.
int CutPlanner::leadingOf(int keyIndex) const
{
    return keyIndex >= 0 && keyIndex < m_keyFrames.size()
               ? qMax(0, m_leading.value(m_keyFrames.at(keyIndex)).leading)
               : 0;
}

// The leading pictures that need the group before, clamped to 0..leadingOf: the ones a piece
// starting at this key does not show.
int CutPlanner::notShownOf(int keyIndex) const
{
    return keyIndex >= 0 && keyIndex < m_keyFrames.size()
               ? qBound(0, m_leading.value(m_keyFrames.at(keyIndex)).needingGroupBefore, leadingOf(keyIndex))
               : 0;
}

// upper_bound finds the first key after frame; one step back is the last key at or before it, or
// -1 when frame lies before the first key.
int CutPlanner::keyIndexAtOrBefore(int frame) const
{
    return int(std::upper_bound(m_keyFrames.begin(), m_keyFrames.end(), frame) - m_keyFrames.begin()) - 1;
}

// Linear scan for the first key whose split point is at or after frame. When there is none it
// returns m_keyFrames.size(), which splitPointOf turns into m_frameCount.
int CutPlanner::splitKeyAtOrAfter(int frame) const
{
    int key = 0;
    while (key < m_keyFrames.size() && splitPointOf(key) < frame)
        ++key;
    return key;
}

// A group's split starts at its key frame less its leading pictures, since those are shown before
// it; e.g. key 100 with 3 leading pictures splits at 97.
int CutPlanner::splitPointOf(int keyIndex) const
{
    if (keyIndex >= m_keyFrames.size())
        return m_frameCount;
    return m_keyFrames.at(keyIndex) - leadingOf(keyIndex);
}

// Recasts every piece as the frames it shows, then rebuilds the pieces around split points. A copy
// ends at the split point of its last key, and its frames from there to its old end are
// re-encoded; they join the following edge when that edge starts right after them. E.g. a copy
// 0-100 whose key 100 has 3 leading pictures becomes a copy 0-97, and an edge showing 100-120 then
// shows 97-120.
void CutPlanner::placeLeadingPictures(const QString &inputFile, CutPlan *plan) const
{
    if (!m_openGops || plan->pieces.isEmpty())
        return;
    info(QStringLiteral("placing the leading pictures of open GOPs,..."));

    // The last key frame at or before frame (-1 before the first).

    // Every piece as the source frames it shows, in output order.
    struct Part
    {
        PlanPiece::Kind kind;
        FrameRanges shown;
    };
    QList<Part> parts;
    // The leading pictures of the key frame that ends a copy: stored after that key frame, outside
    // the copied piece, they are re-encoded, with the edge that follows when it goes on from them.
    FrameRange leftOver;
    const auto addLeftOver = [&parts, &leftOver] {
        if (!leftOver.isEmpty())
            parts << Part{PlanPiece::Kind::Encode, {leftOver}};
        leftOver = FrameRange();
    };
    for (const PlanPiece &piece : qAsConst(plan->pieces)) {
        if (piece.kind == PlanPiece::Kind::Encode) {
            FrameRanges shown = piece.keptSourceRanges();
            if (!leftOver.isEmpty() && leftOver.end == shown.first().start) {
                shown.first().start = leftOver.start;
                leftOver = FrameRange();
            }
            addLeftOver();
            parts << Part{PlanPiece::Kind::Encode, shown};
            continue;
        }
        addLeftOver();
        // A copy that reaches the end of the video has no following key, so it ends at
        // m_frameCount and nothing is left over.
        const int last =
            piece.source.end >= m_frameCount ? m_keyFrames.size() : keyIndexAtOrBefore(piece.source.end);
        const int copyEnd = splitPointOf(last);
        parts << Part{PlanPiece::Kind::Copy, {FrameRange{piece.source.start, copyEnd}}};
        leftOver = FrameRange{copyEnd, piece.source.end};
    }
    addLeftOver();

    QList<PlanPiece> pieces;
    for (const Part &part : qAsConst(parts)) {
        PlanPiece piece;
        piece.kind = part.kind;
        // A new piece starts at the split point of the key at or before its first shown frame and
        // ends at the first split point at or after its last shown end. Its trims then count from
        // firstServed(), which skips the leading pictures it does not show.
        const int first = keyIndexAtOrBefore(part.shown.first().start);
        piece.leading = notShownOf(first);
        piece.source = {splitPointOf(first), splitPointOf(splitKeyAtOrAfter(part.shown.last().end))};
        if (part.kind == PlanPiece::Kind::Encode) {
            // Edges whose splits overlap decode from one piece.
            if (!pieces.isEmpty() && pieces.last().kind == PlanPiece::Kind::Encode &&
                pieces.last().source.end > piece.source.start) {
                PlanPiece &previous = pieces.last();
                FrameRanges shown = previous.keptSourceRanges();
                shown << part.shown;
                // The merged piece starts at the earlier of the two keys, which moves
                // firstServed(), so every trim is recomputed from the new origin.
                const int merged = qMin(keyIndexAtOrBefore(previous.firstServed()), first);
                previous.leading = notShownOf(merged);
                previous.source = {splitPointOf(merged), qMax(previous.source.end, piece.source.end)};
                previous.trims.clear();
                for (const FrameRange &range : qAsConst(shown))
                    previous.trims << TrimTerm{range.start - previous.firstServed(), range.count()};
                continue;
            }
            for (const FrameRange &range : part.shown)
                piece.trims << TrimTerm{range.start - piece.firstServed(), range.count()};
        }
        piece.number = pieces.size() + 1;
        pieces << piece;
    }
    for (const PlanPiece &piece : qAsConst(pieces)) {
        const QString value = piece.kind == PlanPiece::Kind::Copy ? QStringLiteral("KEEP") : piece.trimText();
        info(QLatin1String("  ") + tr("%1 <> %2 for split %3, %4 leading pictures not shown")
                                       .arg(pieceName(inputFile, piece.number), value,
                                            rangeText(piece.source.start, piece.source.end))
                                       .arg(piece.leading));
    }
    plan->pieces = pieces;
}

// displayOfDecode gives, for each decode position, the display frame decoded there. It is kept
// only as a permutation of 0..m_frameCount-1. A frame out of range or seen twice, or a length
// other than m_frameCount, leaves both tables empty, and copyDecodableHeads then does nothing.
void CutPlanner::setDecodeOrder(const QList<int> &displayOfDecode)
{
    m_decodeOrder.clear();
    m_decodeOfFrame.clear();
    // Only an order of exactly the frames counted is of use.
    QVector<int> decodeOf(displayOfDecode.size(), -1);
    for (int d = 0; d < displayOfDecode.size(); ++d) {
        const int frame = displayOfDecode.at(d);
        if (frame < 0 || frame >= decodeOf.size() || decodeOf.at(frame) >= 0)
            return;
        decodeOf[frame] = d;
    }
    if (displayOfDecode.size() != m_frameCount)
        return;
    m_decodeOrder = displayOfDecode;
    m_decodeOfFrame = decodeOf.toList();
}

// Gives a group's display frames in decode order, but only when the decode positions of its key
// and of the next key equal their split points, so that one split piece holds exactly these units.
// E.g. key 100 with 3 leading pictures must be decoded at position 97.
QList<int> CutPlanner::groupDecodeOrder(int keyIndex) const
{
    if (m_decodeOrder.isEmpty() || keyIndex < 0 || keyIndex >= m_keyFrames.size())
        return {};
    const int first = m_decodeOfFrame.at(m_keyFrames.at(keyIndex));
    const int end =
        keyIndex + 1 < m_keyFrames.size() ? m_decodeOfFrame.at(m_keyFrames.at(keyIndex + 1)) : m_frameCount;
    // The split cuts there too; any other order is not one piece per group.
    if (first != splitPointOf(keyIndex) || end != splitPointOf(keyIndex + 1))
        return {};
    return m_decodeOrder.mid(first, end - first);
}

// Builds an encode piece for shown ranges the same way placeLeadingPictures builds a new one: the
// source runs between split points around the shown frames, and the trims count from
// firstServed().
PlanPiece CutPlanner::edgeOf(const FrameRanges &shown) const
{
    const int key = keyIndexAtOrBefore(shown.first().start);
    PlanPiece piece;
    piece.kind = PlanPiece::Kind::Encode;
    piece.leading = notShownOf(key);
    piece.source = {splitPointOf(key), splitPointOf(splitKeyAtOrAfter(shown.last().end))};
    for (const FrameRange &range : shown)
        piece.trims << TrimTerm{range.start - piece.firstServed(), range.count()};
    return piece;
}

// Works through a queue. An encode piece is searched for a kept run that reaches a key frame
// inside the piece and ends before that group's next key. When DecodableHead finds copyable units,
// that group becomes a head copy, what came before stays an edge, and what follows goes back to
// the front of the queue as new edges, which may be split again.
void CutPlanner::copyDecodableHeads(const QString &inputFile, CutPlan *plan) const
{
    if (m_decodeOrder.isEmpty())
        return;
    QList<PlanPiece> pieces;
    QList<PlanPiece> pending = plan->pieces;
    bool changed = false;
    while (!pending.isEmpty()) {
        PlanPiece piece = pending.takeFirst();
        if (piece.kind != PlanPiece::Kind::Encode) {
            pieces << piece;
            continue;
        }
        // The first kept run that ends inside a group it keeps from the group's key frame on.
        int term = 0;
        int key = -1;
        // The key must lie at or after firstServed(), the run must start at or before it, and the
        // run must end before the next key, so the group is not kept to its end.
        for (; term < piece.trims.size(); ++term) {
            const int start = piece.firstServed() + piece.trims.at(term).offset;
            const int end = start + piece.trims.at(term).length;
            key = keyIndexAtOrBefore(end - 1);
            const int groupEnd = key + 1 < m_keyFrames.size() ? m_keyFrames.at(key + 1) : m_frameCount;
            if (key >= 0 && m_keyFrames.at(key) >= piece.firstServed() && start <= m_keyFrames.at(key) &&
                end < groupEnd)
                break;
        }
        // With no such run, or a group whose decode order does not match its split, the piece
        // stays as it is.
        const QList<int> order = term < piece.trims.size() ? groupDecodeOrder(key) : QList<int>();
        if (order.isEmpty()) {
            pieces << piece;
            continue;
        }
        const int groupStart = m_keyFrames.at(key);
        const TrimTerm cut = piece.trims.at(term);
        const int cutStart = piece.firstServed() + cut.offset;
        const int cutEnd = cutStart + cut.length;
        const FrameRange group{splitPointOf(key), splitPointOf(key + 1)};
        // The key frame's leading pictures refer to the group before it: right after a whole copy of
        // that group they decode as in the source, so that copy goes on with them and the head.
        const bool joined = notShownOf(key) > 0 && term == 0 && cutStart == group.start &&
                            !pieces.isEmpty() && pieces.last().kind == PlanPiece::Kind::Copy &&
                            !pieces.last().isHead() && pieces.last().source.end == group.start;
        // A joined head is measured from the split point, so the key's leading pictures count as
        // well; otherwise it starts at the key frame.
        const DecodableHead head = DecodableHead::of(order, joined ? group.start : groupStart, cutEnd);
        if (head.units.isEmpty()) {
            pieces << piece;
            continue;
        }
        changed = true;
        if (joined) {
            PlanPiece &copy = pieces.last();
            const int units = copy.source.count();
            // Units in decoding order, with units set to the copy's frame count: unit 0 is kept,
            // the next copy.leading units are dropped, and the rest of the copy follows. The
            // head's units come after the copy's own units and merge when they touch. E.g. 53
            // units, 3 leading and a head of units 0-5 give {0-1, 4-58}.
            copy.headUnits = {FrameRange{0, 1}};
            if (1 + copy.leading < units)
                copy.headUnits << FrameRange{1 + copy.leading, units};
            for (const FrameRange &range : qAsConst(head.units)) {
                if (copy.headUnits.last().end == units + range.start)
                    copy.headUnits.last().end = units + range.end;
                else
                    copy.headUnits << FrameRange{units + range.start, units + range.end};
            }
            copy.source.end = group.end;
            copy.headEnd = head.shownEnd;
        } else {
            // What comes before the group stays an edge on its own piece.
            PlanPiece before = piece;
            before.trims = piece.trims.mid(0, term);
            // A run that began before the group keeps its frames up to the key frame in this edge.
            if (cutStart < groupStart)
                before.trims << TrimTerm{cut.offset, groupStart - cutStart};
            if (!before.trims.isEmpty()) {
                // It ends where its last frame is stored: leading pictures of the group's key frame lie
                // after it, in the group's piece.
                const TrimTerm &last = before.trims.last();
                before.source.end =
                    qMin(before.source.end,
                         splitPointOf(splitKeyAtOrAfter(before.firstServed() + last.offset + last.length)));
                pieces << before;
            }

            // The group's own piece: a copy of only the head units, which shows firstServed() up
            // to shownEnd.
            PlanPiece copy;
            copy.kind = PlanPiece::Kind::Copy;
            copy.source = group;
            copy.leading = notShownOf(key);
            copy.headUnits = head.units;
            copy.headEnd = head.shownEnd;
            pieces << copy;
        }

        // The rest of the group's run and what the piece kept after it in the group: an edge on the
        // group's piece; what it kept in later groups: an edge on their own piece.
        FrameRanges inGroup;
        FrameRanges later;
        // E.g. a run 100-130 whose head shows up to 120 leaves 120-130 for the group's edge. Later
        // runs that end inside the group join it until the first run past the group's end, and
        // every run from then on goes to later.
        if (head.shownEnd < cutEnd)
            inGroup << FrameRange{head.shownEnd, cutEnd};
        for (int t = term + 1; t < piece.trims.size(); ++t) {
            const int start = piece.firstServed() + piece.trims.at(t).offset;
            const FrameRange range{start, start + piece.trims.at(t).length};
            (later.isEmpty() && range.end <= group.end ? inGroup : later) << range;
        }
        // inGroup is prepended last so that it is taken first, which keeps output order: the
        // group's edge, then the later edge.
        if (!later.isEmpty())
            pending.prepend(edgeOf(later));
        if (!inGroup.isEmpty()) {
            pending.prepend(edgeOf(inGroup));
        }
    }
    // Without any head copy, the pieces stay as placeLeadingPictures made them, numbering
    // included.
    if (!changed)
        return;
    // Edges on the same piece that follow each other are one edge: one script, one encode.
    for (int i = pieces.size() - 1; i > 0; --i) {
        // The loop walks backwards, so removing piece i leaves the indices still to visit
        // unchanged; neighbouring encodes with the same source share one trim list.
        PlanPiece &previous = pieces[i - 1];
        if (previous.kind == PlanPiece::Kind::Encode && pieces.at(i).kind == PlanPiece::Kind::Encode &&
            previous.source == pieces.at(i).source) {
            previous.trims << pieces.at(i).trims;
            pieces.removeAt(i);
        }
    }
    info(QStringLiteral("copying the decodable heads of cut groups,..."));
    // Pieces are numbered again from 1 in their new order, as the split names its files.
    for (int i = 0; i < pieces.size(); ++i) {
        PlanPiece &piece = pieces[i];
        piece.number = i + 1;
        QString value = piece.kind == PlanPiece::Kind::Encode ? piece.trimText() : QStringLiteral("KEEP");
        if (piece.isHead())
            value = tr("KEEP frames %1 (%2 of %3 pictures)")
                        .arg(rangeText(piece.firstServed(), piece.headEnd))
                        .arg(piece.outputFrames())
                        .arg(piece.source.count());
        info(QLatin1String("  ") + tr("%1 <> %2 for split %3")
                                       .arg(pieceName(inputFile, piece.number), value,
                                            rangeText(piece.source.start, piece.source.end)));
    }
    plan->pieces = pieces;
}
