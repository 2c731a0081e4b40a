#include "cutting/audio_packet_cut.h"

#include "common/helpers.h"

#include <QList>

#include <algorithm>
#include <cmath>

AudioPacketCut AudioPacketCut::plan(const QList<qint64> &times, const QList<TimeRange> &ranges)
{
    AudioPacketCut cut;
    const int count = qMax(0, int(times.size()) - 1); // the packets; the last time is where they end
    const auto length = [&times](int i) { return times.at(i + 1) - times.at(i); };
    // A range keeps the packets whose middle lies in it: the kept audio then starts and ends within
    // half a packet of the range's bounds.
    QList<qint64> middles;
    for (int i = 0; i < count; ++i)
        middles << times.at(i) + length(i) / 2;
    const auto firstFrom = [&middles](qint64 ns) {
        return int(std::lower_bound(middles.begin(), middles.end(), ns) - middles.begin());
    };
    qint64 removedNs = 0;
    qint64 previousEndNs = 0;
    qint64 nextFreeNs = 0; // where the last kept packet ends in the output
    int last = -1;
    for (const TimeRange &range : ranges) {
        const qint64 startNs = range.start.nanoseconds();
        const qint64 endNs = range.end.nanoseconds();
        removedNs += startNs - previousEndNs;
        previousEndNs = endNs;
        // A range from the start keeps what lies before the first frame too. A packet that would
        // start before the output does is left out rather than delaying all that follow it.
        int first = startNs == 0 ? 0 : firstFrom(startNs);
        first = qMax(first,
                     int(std::lower_bound(times.begin(), times.begin() + count, removedNs) - times.begin()));
        const int end = firstFrom(endNs);
        // A range goes on where the previous one ended, with the packet whose own place lies within
        // half a packet of there: players play packets back to back over small gaps, so neither
        // gaps nor waits may add up over the ranges. A larger gap the source itself has is kept.
        qint64 shift = 0;
        if (last >= 0) {
            const auto place = [&](int i) { return times.at(i) - removedNs; };
            while (first > last + 1 && place(first - 1) >= nextFreeNs - length(first - 1) / 2)
                --first;
            while (first < end && place(first) < nextFreeNs - length(first) / 2)
                ++first;
            if (first < end && place(first) - nextFreeNs <= length(first) / 2)
                shift = nextFreeNs - place(first);
        }
        if (first >= end)
            continue;
        const QString from =
            first == 0 ? QString() : nanosecondClockText((times.at(first - 1) + times.at(first)) / 2);
        const QString to = nanosecondClockText((times.at(end - 1) + times.at(end)) / 2);
        cut.parts << from + QLatin1Char('-') + to;
        for (int i = first; i < end; ++i)
            cut.outputTimesNs << times.at(i) - removedNs + shift;
        nextFreeNs = times.at(end) - removedNs + shift;
        last = end - 1;
    }
    cut.keptPackets = int(cut.outputTimesNs.size());
    // mkvmerge may keep the packet that ends its last range: it follows at its own spacing.
    for (int i = last + 1; last >= 0 && i < qMin(count, last + 4); ++i)
        cut.outputTimesNs << cut.outputTimesNs.last() + times.at(i) - times.at(i - 1);
    return cut;
}

QList<qint64> AudioPacketCut::readTimestamps(const QByteArray &text)
{
    QList<qint64> times;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || !lines.first().trimmed().startsWith("# timestamp format v2"))
        return times;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        bool ok = false;
        const double ms = line.toDouble(&ok);
        if (!ok || !std::isfinite(ms))
            return {};
        times << qint64(std::llround(ms * 1e6));
    }
    return times;
}

QByteArray AudioPacketCut::timestampsText(const QList<qint64> &timesNs)
{
    QByteArray text("# timestamp format v2\n");
    for (const qint64 ns : timesNs)
        text += QByteArray::number(double(ns) / 1e6, 'f', 6) + '\n';
    return text;
}
