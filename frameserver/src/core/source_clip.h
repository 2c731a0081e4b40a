#pragma once

#include "clip.h"
#include "frame_cache.h"
#include "frame_source.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    // A frame buffer nobody holds any more, else a new one: reusing buffers spares the system the page
    // faults of a fresh multi-megabyte allocation per frame.
    std::shared_ptr<VideoFrame> freeFrame();

    std::mutex m_mutex;
    std::vector<std::shared_ptr<VideoFrame>> m_pool;
    std::unique_ptr<FrameSource> m_source;
    std::string m_name;
    FrameCache m_cache{CacheFrames};
};

} // namespace frameserver
