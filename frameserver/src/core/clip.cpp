/*
 * Keeps n within 0..num_frames-1, or at 0 for an empty clip.
 */
#include "clip.h"

#include <algorithm>

namespace frameserver {

int Clip::clampFrame(int n) const
{
    return std::clamp(n, 0, std::max(0, m_info.num_frames - 1));
}

} // namespace frameserver
