/*
 * Shows a window of another clip's frames. range checks Trim's optional last, length= or end= and
 * yields the first frame and the count the constructor takes, and frame maps each requested index
 * onto the child by adding the first frame.
 */
#include "trim_clip.h"

#include "script_error.h"

#include <algorithm>

namespace frameserver {

TrimClip::TrimClip(ClipPtr child, int first, int count)
    : Clip(child->videoInfo()), m_child(std::move(child)), m_first(first)
{
    m_info.num_frames = count;
}

FramePtr TrimClip::frame(int n)
{
    return m_child->frame(m_first + clampFrame(n));
}

TrimClip::Range TrimClip::range(int frameCount, int first, const int *last, const int *length, const int *end)
{
    // Adding the three pointer tests counts how many of the optional arguments were given.
    if ((last != nullptr) + (length != nullptr) + (end != nullptr) > 1)
        throw ScriptError("Trim: give only one of last, length= and end=");
    if (first < 0)
        throw ScriptError("Trim: the first frame " + std::to_string(first) + " is negative");
    if (first >= frameCount)
        throw ScriptError("Trim: the first frame " + std::to_string(first) +
                          " is beyond the clip's last frame " + std::to_string(frameCount - 1));
    // The counts are long long so that last - first + 1 cannot overflow int before the clamp.
    const long long available = (long long)frameCount - first;
    long long count = available;
    // A last of 0 matches neither branch and, with the other two absent, keeps every frame from
    // first on. With 100 frames and first 10: last 20 gives 11, last -5 gives 5, and length=200 is
    // clamped to 90.
    if (last && *last < 0) {
        count = -(long long)*last;
    } else if (last && *last > 0) {
        if (*last < first)
            throw ScriptError("Trim: the last frame " + std::to_string(*last) +
                              " comes before the first frame " + std::to_string(first));
        count = (long long)*last - first + 1;
    } else if (length) {
        if (*length <= 0)
            throw ScriptError("Trim: length=" + std::to_string(*length) + " selects no frames");
        count = *length;
    } else if (end) {
        if (*end < first)
            throw ScriptError("Trim: end=" + std::to_string(*end) + " comes before the first frame " +
                              std::to_string(first));
        count = (long long)*end - first + 1;
    }
    return {first, int(std::min(count, available))};
}

} // namespace frameserver
