#pragma once

#include "clip.h"

namespace frameserver {

// Frames unchanged, image_type replaced: AssumeTFF/AssumeBFF mark the clip as interlaced (parity plus
// the field-based bit, which is how x264 learns that it must encode interlaced); Weave, which x264
// invokes on such a clip, clears the field-based bit and keeps the parity.
class FieldOrderClip : public Clip
{
public:
    FieldOrderClip(ClipPtr child, int imageType);
    FramePtr frame(int n) override { return m_child->frame(n); }

private:
    ClipPtr m_child;
};

} // namespace frameserver
