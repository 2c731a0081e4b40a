#pragma once

#include "clip.h"

#include <mutex>
#include <string>

struct SwsContext;

namespace frameserver {

// ConvertToRGB/ConvertToRGB32 (YV12 to BGR32, stored bottom-up like every RGB frame) and ConvertToYV12
// (back). matrix: "Rec601" (default), "Rec709", "PC.601", "PC.709", as AviSynth names them.
class ColorConvertClip : public Clip
{
public:
    // Throws ScriptError for an unknown matrix.
    ColorConvertClip(ClipPtr child, int targetPixelType, const std::string &matrix);
    ~ColorConvertClip() override;

    FramePtr frame(int n) override;

private:
    ClipPtr m_child;
    std::mutex m_mutex;
    SwsContext *m_context = nullptr;
};

} // namespace frameserver
