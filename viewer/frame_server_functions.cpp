/*
 * Looks up each exported entry point of the frame server library by name and stores it in the
 * matching function pointer. Every name is tried even after one fails, and only the first missing
 * name is reported. On any failure the whole object is reset, so no partial set of pointers
 * remains.
 */
#include "viewer/frame_server_functions.h"

namespace {

template <typename Function>
bool resolveOne(QLibrary &library, const char *name, Function *function, QString *missing)
{
    *function = reinterpret_cast<Function>(library.resolve(name));
    // Only the first missing name is kept; later failures leave it as it is.
    if (*function == nullptr && missing->isEmpty())
        *missing = QString::fromLatin1(name);
    return *function != nullptr;
}

} // namespace

bool FrameServerFunctions::resolve(QLibrary &library, QString *missing)
{
    missing->clear();
    // `&=` evaluates both sides, so every lookup runs and none is skipped after a failure.
    bool all = resolveOne(library, "avs_create_script_environment", &createScriptEnvironment, missing);
    all &= resolveOne(library, "avs_get_error", &getError, missing);
    all &= resolveOne(library, "avs_delete_script_environment", &deleteScriptEnvironment, missing);
    all &= resolveOne(library, "avs_function_exists", &functionExists, missing);
    all &= resolveOne(library, "avs_invoke", &invoke, missing);
    all &= resolveOne(library, "avs_release_value", &releaseValue, missing);
    all &= resolveOne(library, "avs_take_clip", &takeClip, missing);
    all &= resolveOne(library, "avs_release_clip", &releaseClip, missing);
    all &= resolveOne(library, "avs_get_video_info", &getVideoInfo, missing);
    all &= resolveOne(library, "avs_get_frame", &getFrame, missing);
    all &= resolveOne(library, "avs_clip_get_error", &clipGetError, missing);
    all &= resolveOne(library, "avs_release_video_frame", &releaseVideoFrame, missing);
    all &= resolveOne(library, "avs_get_pitch_p", &getPitch, missing);
    all &= resolveOne(library, "avs_get_read_ptr_p", &getReadPtr, missing);
    all &= resolveOne(library, "avs_get_row_size_p", &getRowSize, missing);
    all &= resolveOne(library, "avs_get_height_p", &getHeight, missing);
    // Resetting to a default-constructed object sets every pointer back to nullptr.
    if (!all)
        *this = FrameServerFunctions();
    return all;
}
