#pragma once

#include "video_frame.h"

// A frame reference handed out through the C interface. Plugins get a writable one while they fill
// a new frame; every other handle is read-only.
struct FS_Frame
{
    frameserver::FramePtr frame;
    frameserver::VideoFrame *writable = nullptr;
};
