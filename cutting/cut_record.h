#pragma once

// The key-frame group (or span of groups) that one kept range touches, and the
// kept frames inside it. All four values are frame numbers of the source;
// cutEnd is exclusive, so a record keeps cutEnd - cutStart frames.
struct CutRecord
{
    int groupStart = 0;
    int groupEnd = 0;
    int cutStart = 0;
    int cutEnd = 0;

    // The record keeps its whole span, so the span can be copied unchanged.
    bool isWholeGroup() const { return cutStart == groupStart && cutEnd == groupEnd; }

    bool operator==(const CutRecord &other) const
    {
        return groupStart == other.groupStart && groupEnd == other.groupEnd && cutStart == other.cutStart &&
               cutEnd == other.cutEnd;
    }
};
