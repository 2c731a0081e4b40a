#pragma once

#include "clip.h"
#include "frame_cache.h"
#include "frame_source.h"

#include <memory>
#include <mutex>
#include <string>

namespace frameserver {

// The start of every chain: frames from a FrameSource, kept in a bounded cache.
class SourceClip : public Clip
{
public:
    static constexpr size_t CacheFrames = 16;

    // name: the function and file, for error messages ("LWLibavVideoSource(piece.mkv)").
    SourceClip(const FS_VideoInfo &info, std::unique_ptr<FrameSource> source, std::string name);

    FramePtr frame(int n) override;

private:
    std::mutex m_mutex;
    std::unique_ptr<FrameSource> m_source;
    std::string m_name;
    FrameCache m_cache{CacheFrames};
};

} // namespace frameserver
