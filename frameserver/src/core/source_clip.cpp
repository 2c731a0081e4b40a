#include "source_clip.h"

#include "script_error.h"

namespace frameserver {

SourceClip::SourceClip(const FS_VideoInfo &info, std::unique_ptr<FrameSource> source, std::string name)
    : Clip(info), m_source(std::move(source)), m_name(std::move(name))
{
}

FramePtr SourceClip::frame(int n)
{
    n = clampFrame(n);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FramePtr cached = m_cache.find(n))
        return cached;
    std::shared_ptr<VideoFrame> fresh = freeFrame();
    std::string error;
    if (!m_source->read(n, *fresh, error))
        throw ScriptError(m_name + ": " + (error.empty() ? "frame " + std::to_string(n) + " failed" : error));
    m_cache.insert(n, fresh);
    return fresh;
}

std::shared_ptr<VideoFrame> SourceClip::freeFrame()
{
    // Only the pool holds a buffer with one reference; others can only get one through the cache or a
    // handle, which both count.
    for (const std::shared_ptr<VideoFrame> &frame : m_pool) {
        if (frame.use_count() == 1)
            return frame;
    }
    auto frame = std::make_shared<VideoFrame>(m_info.width, m_info.height, m_info.pixel_type);
    if (m_pool.size() < CacheFrames + 8)
        m_pool.push_back(frame);
    return frame;
}

} // namespace frameserver
