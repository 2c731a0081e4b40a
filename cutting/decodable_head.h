#pragma once

#include "cutting/frame_range.h"

#include <QList>

// The part of a group that a copy can carry up to a cut inside it. A picture only refers to
// pictures decoded before it, so any prefix of a group in decoding order decodes on its own; the
// longest prefix that shows exactly the group's first frames, all before the cut, is copied bit for
// bit and only the frames after it are encoded.
struct DecodableHead
{
    FrameRanges units; // access units to keep, counted from 0 in decoding order
    int shownEnd = 0;  // display frames [group start, shownEnd) are shown by them

    // decodeOrder: display index of each picture of the group, in decoding order, from its key frame
    // to the next key frame; pictures shown before groupStart (leading pictures of an open GOP) are
    // never kept. cutEnd: the first frame not kept (exclusive).
    static DecodableHead of(const QList<int> &decodeOrder, int groupStart, int cutEnd);
};
