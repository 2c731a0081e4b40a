/*
 * Exposes a plugin's source callbacks as a frame source. The constructor stores the callbacks and
 * the opaque source pointer, read forwards each frame request to the get-frame callback, and the
 * destructor hands the pointer to the free callback when one was given.
 */
#include "plugin_frame_source.h"

#include "frame_handle.h"
#include "plugin_library.h"

namespace frameserver {

PluginFrameSource::PluginFrameSource(std::shared_ptr<PluginLibrary> library, FS_SourceGetFrame getFrame,
                                     FS_SourceFree freeSource, void *source)
    : m_library(std::move(library)), m_getFrame(getFrame), m_freeSource(freeSource), m_source(source)
{
}

PluginFrameSource::~PluginFrameSource()
{
    if (m_freeSource)
        m_freeSource(m_source);
}

bool PluginFrameSource::read(int n, VideoFrame &frame, std::string &error)
{
    FS_Frame handle;
    handle.writable = &frame;
    char message[1024] = {};
    // A zero return means the frame was made, written by the plugin into frame through
    // handle.writable.
    if (m_getFrame(m_source, n, &handle, message, sizeof message) == 0)
        return true;
    // The last byte is forced to a terminator so the message stays a C string even if the plugin
    // filled the whole buffer.
    message[sizeof message - 1] = '\0';
    error = message[0] ? message : "frame " + std::to_string(n) + " could not be made";
    return false;
}

} // namespace frameserver
