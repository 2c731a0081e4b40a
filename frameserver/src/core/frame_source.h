#pragma once

#include <string>

namespace frameserver {

class VideoFrame;

// Where a SourceClip's pictures come from: a decoder of ours or a plugin's callbacks.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    // Fills frame n of the clip's format; false with a message on failure. Calls are serialised.
    virtual bool read(int n, VideoFrame &frame, std::string &error) = 0;
};

} // namespace frameserver
