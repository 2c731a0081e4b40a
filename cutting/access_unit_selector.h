#pragma once

#include "cutting/frame_range.h"

#include <QString>

// Rewrites a raw H.264 (Annex B) stream keeping only some of its access units, counted from 0 in
// decoding order: a copied piece drops the leading pictures of its first key frame, or keeps the
// decodable head of a group. The kept units are written as they were; parameter sets and SEI go
// with the unit they open. A selection that leaves out units before kept ones marks the sequence
// parameter sets to allow the gaps in frame_num that dropped reference pictures leave.
class AccessUnitSelector
{
public:
    // Rewrites path in place; false, with the reason, when it could not be read or written.
    // keep: ascending, not overlapping. units: how many access units the stream had.
    static bool select(const QString &path, const FrameRanges &keep, int *units, QString *error);
};
