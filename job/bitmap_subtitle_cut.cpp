/*
 * Takes, for each kept range in turn, the packets that start inside it or still show at its start,
 * skipping any packet an earlier range took. It writes one mkvmerge part per range, split halfway
 * between neighbouring packets, and one output time per packet: its start clamped to the range
 * start, less the time removed so far.
 */
#include "job/bitmap_subtitle_cut.h"

#include "common/helpers.h"

#include <algorithm>

BitmapSubtitleCut BitmapSubtitleCut::plan(const QList<QPair<qint64, qint64>> &packets,
                                          const QList<TimeRange> &ranges)
{
    BitmapSubtitleCut cut;
    const int count = int(packets.size());
    const auto start = [&packets](int i) { return packets.at(i).first; };
    // Still shown at ns: a packet without a duration shows only from its own time on.
    const auto showsAt = [&packets](int i, qint64 ns) {
        return packets.at(i).second > 0 && packets.at(i).first + packets.at(i).second > ns;
    };
    qint64 removedNs = 0;
    qint64 previousEndNs = 0;
    int next = 0; // the first packet no earlier range took
    for (const TimeRange &range : ranges) {
        const qint64 startNs = range.start.nanoseconds();
        const qint64 endNs = range.end.nanoseconds();
        // Example: with ranges 10–20 s and 30–40 s, 10 s and then 20 s are removed, so a packet at
        // 32 s lands at 12 s.
        removedNs += startNs - previousEndNs;
        previousEndNs = endNs;
        int first = next;
        while (first < count && start(first) < startNs && !showsAt(first, startNs))
            ++first;
        int end = first;
        while (end < count && start(end) < endNs)
            ++end;
        next = qMax(next, end);
        if (first >= end)
            continue;
        const QString from =
            first == 0 ? QString() : nanosecondClockText((start(first - 1) + start(first) + 1) / 2);
        const QString to = end < count ? nanosecondClockText((start(end - 1) + start(end) + 1) / 2)
                                       : nanosecondClockText(start(end - 1) + 1000000);
        cut.parts << from + QLatin1Char('-') + to;
        for (int i = first; i < end; ++i)
            cut.outputTimesNs << qMax(start(i), startNs) - removedNs;
    }
    return cut;
}
