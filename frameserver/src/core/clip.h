#pragma once

#include "frameserver.h"
#include "video_frame.h"

#include <memory>

namespace frameserver {

// A chain element. frame() throws ScriptError when a frame cannot be produced; it never returns null.
// Requests come one at a time per chain, but possibly from different threads.
class Clip
{
public:
    explicit Clip(const FS_VideoInfo &info) : m_info(info) {}
    virtual ~Clip() = default;
    Clip(const Clip &) = delete;
    Clip &operator=(const Clip &) = delete;

    const FS_VideoInfo &videoInfo() const { return m_info; }
    virtual FramePtr frame(int n) = 0;

protected:
    // Frame numbers outside the clip are clamped, as AviSynth filters do.
    int clampFrame(int n) const;

    FS_VideoInfo m_info;
};

using ClipPtr = std::shared_ptr<Clip>;

} // namespace frameserver
