#pragma once

#include "frameserver.h"

#include <QLibrary>
#include <QString>

// The entry points of the frame server library, resolved from the loaded library.
class FrameServerFunctions
{
public:
    // Resolves every entry point. On failure missing gets the first one the library lacks
    // and all of them stay null.
    bool resolve(QLibrary &library, QString *missing);

    decltype(&avs_create_script_environment) createScriptEnvironment = nullptr;
    decltype(&avs_get_error) getError = nullptr;
    decltype(&avs_delete_script_environment) deleteScriptEnvironment = nullptr;
    decltype(&avs_function_exists) functionExists = nullptr;
    decltype(&avs_invoke) invoke = nullptr;
    decltype(&avs_release_value) releaseValue = nullptr;
    decltype(&avs_take_clip) takeClip = nullptr;
    decltype(&avs_release_clip) releaseClip = nullptr;
    decltype(&avs_get_video_info) getVideoInfo = nullptr;
    decltype(&avs_get_frame) getFrame = nullptr;
    decltype(&avs_clip_get_error) clipGetError = nullptr;
    decltype(&avs_release_video_frame) releaseVideoFrame = nullptr;
    decltype(&avs_get_pitch_p) getPitch = nullptr;
    decltype(&avs_get_read_ptr_p) getReadPtr = nullptr;
    decltype(&avs_get_row_size_p) getRowSize = nullptr;
    decltype(&avs_get_height_p) getHeight = nullptr;
};
