#pragma once

#include "clip.h"

#include <string>

namespace frameserver {

// FFInfo: draws the frame number and its time ("Frame 123", "Time 00:00:04.920") in the top-left
// corner, white with a dark outline, on YV12 or BGR32 frames.
class InfoOverlayClip : public Clip
{
public:
    InfoOverlayClip(ClipPtr child, bool showFrameNumber, bool showTime);
    FramePtr frame(int n) override;

    static std::string timeText(int n, unsigned fpsNumerator, unsigned fpsDenominator);

private:
    ClipPtr m_child;
    bool m_showFrameNumber;
    bool m_showTime;
};

} // namespace frameserver
