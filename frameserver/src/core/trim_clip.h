#pragma once

#include "clip.h"

namespace frameserver {

// Frames first..first+count-1 of a clip.
class TrimClip : public Clip
{
public:
    TrimClip(ClipPtr child, int first, int count);
    FramePtr frame(int n) override;

    // The range of Trim(first, last) / Trim(first, length=n) / Trim(first, end=e) with AviSynth's
    // meaning: last 0 = to the end, a negative last = -last frames, end inclusive; a range reaching past
    // the end stops at the last frame. Throws ScriptError for a range that selects nothing.
    struct Range
    {
        int first;
        int count;
    };
    static Range range(int frameCount, int first, const int *last, const int *length, const int *end);

private:
    ClipPtr m_child;
    int m_first;
};

} // namespace frameserver
