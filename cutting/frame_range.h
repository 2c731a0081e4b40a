#pragma once

#include <QList>
#include <QMetaType>

// Source frames [start, end): end is exclusive, so a range holds end - start frames.
struct FrameRange
{
    int start = 0;
    int end = 0;

    int count() const { return end - start; }
    bool isEmpty() const { return end <= start; }
    bool contains(int frame) const { return frame >= start && frame < end; }
    bool operator==(const FrameRange &other) const { return start == other.start && end == other.end; }
    bool operator!=(const FrameRange &other) const { return !(*this == other); }
};

using FrameRanges = QList<FrameRange>;

Q_DECLARE_METATYPE(FrameRange)
