/*
 * Adapts FfmsDecoder to the FrameSource interface: the frame's three plane pointers and pitches go
 * straight to the decoder, which writes the picture into them.
 */
#include "ffms_frame_source.h"

#include "frameserver.h"
#include "video_frame.h"

namespace frameserver {

bool FfmsFrameSource::read(int n, VideoFrame &frame, std::string &error)
{
    uint8_t *const planes[3] = {frame.writePtr(FS_PLANAR_Y), frame.writePtr(FS_PLANAR_U),
                                frame.writePtr(FS_PLANAR_V)};
    const int pitches[3] = {frame.pitch(FS_PLANAR_Y), frame.pitch(FS_PLANAR_U), frame.pitch(FS_PLANAR_V)};
    return m_decoder->read(n, planes, pitches, error);
}

} // namespace frameserver
