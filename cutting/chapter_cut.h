#pragma once

#include "cutting/cut_plan.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Cuts a Matroska chapter file (mkvextract's XML) to the kept times of a plan. A chapter that
// starts in kept time keeps its place against the frames: its time less the time removed before
// it. One that starts in removed time but reaches into kept time (to its end, else to the next
// chapter's start) starts where that kept time starts; any other is dropped, with the chapters
// inside it. Editions left without chapters are dropped.
class ChapterCut
{
public:
    // times: the kept ranges, ascending, the first laid at output time 0. The cut file, or an empty
    // one when no chapter remains; *error tells why a document could not be read.
    static QByteArray cut(const QByteArray &xml, const QList<TimeRange> &times, QString *error);

    // "HH:MM:SS.nnnnnnnnn" (fewer fraction digits too) in nanoseconds; -1 when it is no such time.
    static qint64 parseTime(const QString &text);
    static QString timeText(qint64 ns);
};
