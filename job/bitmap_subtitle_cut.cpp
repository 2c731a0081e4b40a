#include "job/bitmap_subtitle_cut.h"

#include <algorithm>

namespace {

qint64 toNs(const Rational &seconds)
{
    return seconds.num * 1000000000LL / seconds.den;
}

QString timeText(qint64 ns)
{
    const qint64 seconds = ns / 1000000000LL;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(ns % 1000000000LL, 9, 10, QLatin1Char('0'));
}

} // namespace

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
        const qint64 startNs = toNs(range.start);
        const qint64 endNs = toNs(range.end);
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
        const QString from = first == 0 ? QString() : timeText((start(first - 1) + start(first) + 1) / 2);
        const QString to = end < count ? timeText((start(end - 1) + start(end) + 1) / 2)
                                       : timeText(start(end - 1) + 1000000);
        cut.parts << from + QLatin1Char('-') + to;
        for (int i = first; i < end; ++i)
            cut.outputTimesNs << qMax(start(i), startNs) - removedNs;
    }
    return cut;
}
