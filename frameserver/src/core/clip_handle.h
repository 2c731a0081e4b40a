#pragma once

#include "clip.h"

#include <atomic>
#include <mutex>
#include <string>

// The object behind both a clip value's payload and every Clip* taken from it: one reference count,
// so a value released before its clip (as x264 does) keeps the chain alive through the clip.
struct FS_Clip
{
    explicit FS_Clip(frameserver::ClipPtr c) : clip(std::move(c)) {}

    std::atomic<int> references{1};
    frameserver::ClipPtr clip;
    std::mutex errorMutex;
    std::string error;
    bool failed = false;
};
