#pragma once

#include "cutting/cut_plan.h"

#include <QList>
#include <QString>
#include <QStringList>

// Which packets of one audio track a cut keeps and where each lands in the output. mkvmerge's
// time split snaps every range to packets and butts the ranges together, so each range would lose
// its first packet's offset; here the first range keeps it, and each range after it goes on where
// the one before ended, starting with the packet that lands within half a packet of its own place
// (its source time less the time removed before it), so that the error never adds up. The split
// points lie halfway between packets so mkvmerge keeps exactly these.
struct AudioPacketCut
{
    QStringList parts;           // mkvmerge "--split parts:" ranges ("start-end", an empty start for 0)
    QList<qint64> outputTimesNs; // one per kept packet, rising, then a few for any packet after the last
    int keptPackets = 0;         // the packets the parts hold

    bool isEmpty() const { return parts.isEmpty(); }

    // packetTimesNs: the track's packet times as mkvmerge reads them, rising, then where the last one
    // ends (as mkvextract's "timestamps_v2" lists them); ranges: the kept times.
    static AudioPacketCut plan(const QList<qint64> &packetTimesNs, const QList<TimeRange> &ranges);
    // The times of a "timestamp format v2" file (ms, one a line), as ns; empty if it is not one.
    static QList<qint64> readTimestamps(const QByteArray &text);
    static QByteArray timestampsText(const QList<qint64> &timesNs);
};
