#include "cutting/decodable_head.h"

#include <algorithm>

DecodableHead DecodableHead::of(const QList<int> &decodeOrder, int groupStart, int cutEnd)
{
    DecodableHead head;
    head.shownEnd = groupStart;
    int prefix = 0; // units of the longest prefix found
    int shown = 0;
    int highest = groupStart - 1;
    for (int n = 0; n < decodeOrder.size(); ++n) {
        const int frame = decodeOrder.at(n);
        if (frame < groupStart)
            continue;
        if (frame >= cutEnd)
            break; // every longer prefix shows a frame after the cut
        ++shown;
        highest = std::max(highest, frame);
        // The prefix shows frames groupStart..highest without a gap.
        if (highest - groupStart + 1 == shown) {
            prefix = n + 1;
            head.shownEnd = highest + 1;
        }
    }
    for (int n = 0; n < prefix; ++n) {
        if (decodeOrder.at(n) < groupStart)
            continue;
        if (!head.units.isEmpty() && head.units.last().end == n)
            head.units.last().end = n + 1;
        else
            head.units << FrameRange{n, n + 1};
    }
    return head;
}
