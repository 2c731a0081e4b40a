/*
 * Joins two clips after checking that they agree in size, pixel type and frame rate and that their
 * total length fits in int, flattening any splice operand into one list of parts. frame then maps
 * an overall frame number to a part by subtracting each part's length in order.
 */
#include "splice_clip.h"

#include "script_error.h"

#include <limits>

namespace frameserver {

SpliceClip::SpliceClip(const FS_VideoInfo &info, std::vector<ClipPtr> parts)
    : Clip(info), m_parts(std::move(parts))
{
}

ClipPtr SpliceClip::join(const ClipPtr &first, const ClipPtr &second)
{
    const FS_VideoInfo &a = first->videoInfo();
    const FS_VideoInfo &b = second->videoInfo();
    if (a.width != b.width || a.height != b.height)
        throw ScriptError("Splice: the clips differ in size (" + std::to_string(a.width) + "x" +
                          std::to_string(a.height) + " and " + std::to_string(b.width) + "x" +
                          std::to_string(b.height) + ")");
    if (a.pixel_type != b.pixel_type)
        throw ScriptError("Splice: the clips differ in pixel type");
    // Compares rates by cross-multiplying in 64 bits, so 30000/1001 and 60000/2002 count as the
    // same.
    if (uint64_t(a.fps_numerator) * b.fps_denominator != uint64_t(b.fps_numerator) * a.fps_denominator)
        throw ScriptError("Splice: the clips differ in frame rate (" + std::to_string(a.fps_numerator) + "/" +
                          std::to_string(a.fps_denominator) + " and " + std::to_string(b.fps_numerator) +
                          "/" + std::to_string(b.fps_denominator) + ")");
    if (int64_t(a.num_frames) + b.num_frames > std::numeric_limits<int>::max())
        throw ScriptError("Splice: too many frames");
    std::vector<ClipPtr> parts;
    // Nested splices are flattened, so "a + b + c" yields one splice of three parts.
    for (const ClipPtr &clip : {first, second}) {
        if (auto *splice = dynamic_cast<SpliceClip *>(clip.get()))
            parts.insert(parts.end(), splice->m_parts.begin(), splice->m_parts.end());
        else
            parts.push_back(clip);
    }
    FS_VideoInfo info = a;
    info.num_frames = a.num_frames + b.num_frames;
    return ClipPtr(new SpliceClip(info, std::move(parts)));
}

FramePtr SpliceClip::frame(int n)
{
    n = clampFrame(n);
    for (const ClipPtr &part : m_parts) {
        const int count = part->videoInfo().num_frames;
        // With parts of 10 and 5 frames, n = 12 skips the first part and reads frame 2 of the
        // second.
        if (n < count)
            return part->frame(n);
        n -= count;
    }
    return m_parts.back()->frame(m_parts.back()->videoInfo().num_frames - 1);
}

} // namespace frameserver
