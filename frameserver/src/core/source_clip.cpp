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
    auto fresh = std::make_shared<VideoFrame>(m_info.width, m_info.height, m_info.pixel_type);
    std::string error;
    if (!m_source->read(n, *fresh, error))
        throw ScriptError(m_name + ": " + (error.empty() ? "frame " + std::to_string(n) + " failed" : error));
    m_cache.insert(n, fresh);
    return fresh;
}

} // namespace frameserver
