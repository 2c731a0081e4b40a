#pragma once

#include "frame_source.h"
#include "frameserver.h"

#include <memory>

namespace frameserver {

class PluginLibrary;

// Frames from a plugin's source callbacks.
class PluginFrameSource : public FrameSource
{
public:
    PluginFrameSource(std::shared_ptr<PluginLibrary> library, FS_SourceGetFrame getFrame,
                      FS_SourceFree freeSource, void *source);
    ~PluginFrameSource() override;

    bool read(int n, VideoFrame &frame, std::string &error) override;

private:
    std::shared_ptr<PluginLibrary> m_library; // released last: the callbacks live in it
    FS_SourceGetFrame m_getFrame;
    FS_SourceFree m_freeSource;
    void *m_source;
};

} // namespace frameserver
