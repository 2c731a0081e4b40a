#pragma once

#include "cutting/cut_plan.h"

#include <QList>
#include <QPair>
#include <QStringList>

// Which packets of a bitmap subtitle track (VobSub, PGS: any codec, by the packets' times alone) a cut
// keeps and where each lands in the output. A packet is kept in the first kept range it shows in:
// one that starts before the range but still shows at its start moves to the range's start, keeping
// its own picture and duration. mkvmerge's time split keeps the packets (split points halfway between
// packets) but restarts the times of each range; the times are then set per packet in the mux.
struct BitmapSubtitleCut
{
    QStringList parts;           // mkvmerge "--split parts:" ranges ("start-end", an empty start for 0)
    QList<qint64> outputTimesNs; // one per kept packet, in the track's order

    bool isEmpty() const { return parts.isEmpty(); }
    int keptPackets() const { return int(outputTimesNs.size()); }

    // packets: (time, duration) in the track's order, the duration -1 when unknown; ranges: the kept
    // times, ascending.
    static BitmapSubtitleCut plan(const QList<QPair<qint64, qint64>> &packets,
                                  const QList<TimeRange> &ranges);
};
