#pragma once

#include "clip.h"

#include <vector>

namespace frameserver {

// Clips played one after another ("a + b", "a ++ b"). Parts must share size, pixel type and frame rate.
class SpliceClip : public Clip
{
public:
    // Throws ScriptError when the two do not fit together.
    static ClipPtr join(const ClipPtr &first, const ClipPtr &second);

    FramePtr frame(int n) override;

private:
    SpliceClip(const FS_VideoInfo &info, std::vector<ClipPtr> parts);
    std::vector<ClipPtr> m_parts;
};

} // namespace frameserver
