// The C interface: every exported function. Nothing but error values and NULL results leaves here:
// every call catches everything.
#include "frameserver.h"

#include "builtin_functions.h"
#include "clip_handle.h"
#include "frame_handle.h"
#include "plugin_frame_source.h"
#include "plugin_library.h"
#include "script_environment.h"
#include "script_error.h"
#include "source_clip.h"
#include "value_conversion.h"

#include <cstddef>
#include <new>

using namespace frameserver;

// The layouts x264 compiles in (value in two registers, video information read at fixed offsets).
static_assert(sizeof(FS_Value) == 16 && offsetof(FS_Value, d) == 8, "FS_Value layout");
static_assert(sizeof(FS_VideoInfo) == 48 && offsetof(FS_VideoInfo, image_type) == 44, "FS_VideoInfo layout");

namespace {

// Runs a C entry point's body and turns each exception into an error value held by env, so no
// exception crosses the C boundary; ScriptError messages pass unchanged, other exceptions get an
// "internal error" prefix.
template <typename Function> FS_Value guarded(FS_Environment *env, Function &&function)
{
    try {
        return function();
    } catch (const ScriptError &error) {
        return errorValue(error.what(), *env);
    } catch (const std::bad_alloc &) {
        return errorValue("out of memory", *env);
    } catch (const std::exception &error) {
        return errorValue(std::string("internal error: ") + error.what(), *env);
    } catch (...) {
        return errorValue("internal error", *env);
    }
}

// A zeroed value tagged void, used where there is no environment to hold an error message.
FS_Value voidValue()
{
    FS_Value value{};
    value.type = FS_TAG_VOID;
    return value;
}

// A handle a plugin is filling reads through its writable frame, any other through its shared
// frame; a null handle gives null, so the accessors below return 0 or null.
const VideoFrame *frameOf(const FS_Frame *frame)
{
    if (!frame)
        return nullptr;
    return frame->writable ? frame->writable : frame->frame.get();
}

// fetch_sub returns the previous count, so exactly one caller sees 1 and deletes the handle.
void dropReference(FS_Clip *clip)
{
    if (clip && clip->references.fetch_sub(1) == 1)
        delete clip;
}

// Plugin side of the table.

int addFunction(FS_Environment *env, const char *name, const char *params, FS_ApplyFunction apply,
                void *userData)
{
    // A missing or empty name or a missing apply callback is refused with -1; a null params
    // becomes an empty parameter string.
    if (!env || !name || !*name || !apply)
        return -1;
    try {
        // The plugin active while registering is captured, and the call below makes it active
        // again, so nested plugin calls see their own plugin.
        const std::shared_ptr<PluginLibrary> plugin = env->activePlugin();
        const std::string functionName(name);
        env->addFunction(ScriptFunction(
            functionName, params ? params : "",
            [plugin, functionName, apply, userData](const FunctionArguments &args,
                                                    FS_Environment &environment) {
                std::vector<FS_Value> values;
                std::vector<FS_Clip *> handles;
                // Strings are passed as pointers into the script values and are only valid during
                // this call; clips become handles, collected so their references can be dropped
                // after apply returns.
                for (const ScriptValue &value : args.values()) {
                    FS_Value c{};
                    if (value.isString()) {
                        c.type = FS_TAG_STRING;
                        c.d.string = value.asString().c_str(); // borrowed for the call, as the plugin expects
                    } else {
                        c = toCValue(value, environment);
                        if (c.type == FS_TAG_CLIP)
                            handles.push_back(static_cast<FS_Clip *>(c.d.clip));
                    }
                    values.push_back(c);
                }
                // The arguments reach the plugin as one array value; an empty list gets a null
                // data pointer.
                FS_Value array{};
                array.type = FS_TAG_ARRAY;
                array.array_size = int16_t(values.size());
                array.d.array = values.empty() ? nullptr : values.data();

                // The active plugin and function are saved and restored around apply, so a plugin
                // function invoked from inside another still leaves the outer one active, and
                // newSourceClip names its clip after the called function.
                const std::shared_ptr<PluginLibrary> previousPlugin = environment.activePlugin();
                const std::string previousFunction = environment.activeFunction();
                environment.setActivePlugin(plugin);
                environment.setActiveFunction(functionName);
                FS_Value result = apply(&environment, array, userData);
                environment.setActivePlugin(previousPlugin);
                environment.setActiveFunction(previousFunction);
                // Each handle created for an argument above is released once the plugin has
                // returned.
                for (FS_Clip *handle : handles)
                    dropReference(handle);

                // An error result becomes a ScriptError prefixed with the function name; a null
                // message reads as "failed".
                if (result.type == FS_TAG_ERROR)
                    throw ScriptError(functionName + ": " + (result.d.string ? result.d.string : "failed"));
                // A returned clip handle carries a reference that is consumed here: the clip is
                // copied into a ScriptValue first, then the handle is dropped; a null handle or an
                // empty clip is an error.
                if (result.type == FS_TAG_CLIP) {
                    auto *handle = static_cast<FS_Clip *>(result.d.clip);
                    ScriptValue clip(handle ? handle->clip : ClipPtr());
                    dropReference(handle);
                    if (!clip.asClip())
                        throw ScriptError(functionName + ": returned no clip");
                    return clip;
                }
                // Array results are refused; every other result type goes through fromCValue.
                if (result.type == FS_TAG_ARRAY)
                    throw ScriptError(functionName + ": returned an array");
                return fromCValue(result);
            }));
        return 0;
    } catch (...) {
        return -1;
    }
}

FS_Value newError(FS_Environment *env, const char *message)
{
    return errorValue(message ? message : "failed", *env);
}

FS_Value newSourceClip(FS_Environment *env, const FS_VideoInfo *vi, FS_SourceGetFrame getFrame,
                       FS_SourceFree freeSource, void *source)
{
    // Without an environment there is nowhere to keep an error message, so a void value comes
    // back.
    if (!env)
        return voidValue();
    // The source is ours from here on, also when it is refused.
    auto adopted = std::make_unique<PluginFrameSource>(env->activePlugin(), getFrame, freeSource, source);
    return guarded(env, [&] {
        if (!vi || !getFrame)
            throw ScriptError("a source clip needs video information and a frame callback");
        // Accepted are 8-bit 4:2:0 (YV12 or I420), 16-bit 4:2:0 and BGR32; planar frames need even
        // sizes because their chroma planes are halved both ways. Example: 1920x1080 passes,
        // 1919x1080 is refused.
        const bool deep = vi->pixel_type == FS_CS_YUV420P16;
        const bool planar = vi->pixel_type == FS_CS_YV12 || vi->pixel_type == FS_CS_I420 || deep;
        if (!planar && vi->pixel_type != FS_CS_BGR32)
            throw ScriptError("unsupported pixel type of a source clip");
        if (vi->width <= 0 || vi->height <= 0 || (planar && (vi->width % 2 || vi->height % 2)))
            throw ScriptError("unsupported frame size " + std::to_string(vi->width) + "x" +
                              std::to_string(vi->height));
        if (vi->num_frames <= 0 || vi->fps_numerator == 0 || vi->fps_denominator == 0)
            throw ScriptError("a source clip needs frames and a frame rate");
        FS_VideoInfo info = *vi;
        // I420 sources are registered as YV12, so the clip carries only one of the three accepted
        // pixel types.
        info.pixel_type = deep ? FS_CS_YUV420P16 : planar ? FS_CS_YV12 : FS_CS_BGR32;
        // The clip is named after the plugin function that made it, or "source" when none is
        // active.
        const std::string name =
            env->activeFunction().empty() ? std::string("source") : env->activeFunction();
        return toCValue(ScriptValue(ClipPtr(std::make_shared<SourceClip>(info, std::move(adopted), name))),
                        *env);
    });
}

const char *resolvePath(FS_Environment *env, const char *path)
{
    if (!env || !path)
        return nullptr;
    try {
        // The resolved path is a temporary string; keep hands back a pointer whose storage the
        // environment holds. Any failure gives null.
        return env->keep(env->resolvePath(path));
    } catch (...) {
        return nullptr;
    }
}

uint8_t *writePointer(FS_Frame *frame, int plane)
{
    // Only a handle being filled by a plugin gives write access; read-only handles give null.
    return frame && frame->writable ? frame->writable->writePtr(plane) : nullptr;
}

} // namespace

const FS_PluginApi *pluginApi()
{
    // Aggregate initialisation fills FS_PluginApi in field order, so this list follows the order
    // of its fields.
    static const FS_PluginApi api = {FS_PLUGIN_API_VERSION, addFunction,  newSourceClip,   newError,
                                     resolvePath,           writePointer, avs_get_pitch_p, avs_get_row_size_p,
                                     avs_get_height_p};
    return &api;
}

FS_API(FS_Environment *) avs_create_script_environment(int version)
{
    try {
        // Only a failure to construct the environment gives null; other setup errors are reported
        // later through avs_get_error.
        return new FS_Environment(version);
    } catch (...) {
        return nullptr;
    }
}

FS_API(const char *) avs_get_error(FS_Environment *env)
{
    if (!env)
        return "no script environment";
    // Null means the environment was set up without error; the message pointer lives as long as
    // the environment.
    return env->creationError().empty() ? nullptr : env->creationError().c_str();
}

FS_API(void) avs_delete_script_environment(FS_Environment *env)
{
    try {
        // Exceptions from the destructor are swallowed so none reaches the C caller.
        delete env;
    } catch (...) {
    }
}

FS_API(int) avs_function_exists(FS_Environment *env, const char *name)
{
    if (!env || !name)
        return 0;
    try {
        return env->findFunction(name) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

FS_API(FS_Value) avs_invoke(FS_Environment *env, const char *name, FS_Value args, const char **arg_names)
{
    // Without an environment no error string can be kept, so a string literal is returned in the
    // error value.
    if (!env) {
        FS_Value value{};
        value.type = FS_TAG_ERROR;
        value.d.string = "no script environment";
        return value;
    }
    return guarded(env, [&] {
        if (!name)
            throw ScriptError("no function name");
        // An environment that failed to set up refuses every call with its creation error.
        if (!env->creationError().empty())
            throw ScriptError(env->creationError());
        std::vector<ScriptValue> positional;
        std::vector<std::pair<std::string, ScriptValue>> named;
        // splitArguments uses arg_names to sort the C argument into positional and named script
        // values.
        splitArguments(args, arg_names, positional, named);
        return toCValue(env->invoke(name, positional, named), *env);
    });
}

FS_API(void) avs_release_value(FS_Value value)
{
    // Only clip values hold a reference; other types need no release.
    if (value.type == FS_TAG_CLIP)
        dropReference(static_cast<FS_Clip *>(value.d.clip));
}

FS_API(FS_Clip *) avs_take_clip(FS_Value value, FS_Environment *)
{
    if (value.type != FS_TAG_CLIP || !value.d.clip)
        return nullptr;
    auto *clip = static_cast<FS_Clip *>(value.d.clip);
    // Each taken handle adds one reference, to be balanced by avs_release_clip.
    clip->references.fetch_add(1);
    return clip;
}

FS_API(void) avs_release_clip(FS_Clip *clip)
{
    dropReference(clip);
}

FS_API(const FS_VideoInfo *) avs_get_video_info(FS_Clip *clip)
{
    // The returned pointer points into the clip and stays valid while the handle is held.
    return clip ? &clip->clip->videoInfo() : nullptr;
}

FS_API(FS_Frame *) avs_get_frame(FS_Clip *clip, int n)
{
    if (!clip)
        return nullptr;
    std::string error;
    try {
        // The frame is made before the handle is allocated, so a failing clip leaves nothing to
        // free; success clears an earlier failure of this clip under errorMutex.
        FramePtr frame = clip->clip->frame(n);
        auto *handle = new FS_Frame;
        handle->frame = std::move(frame);
        std::lock_guard<std::mutex> lock(clip->errorMutex);
        clip->failed = false;
        return handle;
    } catch (const ScriptError &e) {
        error = e.what();
    } catch (const std::bad_alloc &) {
        error = "out of memory while making frame " + std::to_string(n);
    } catch (const std::exception &e) {
        error = std::string("internal error: ") + e.what();
    } catch (...) {
        error = "internal error";
    }
    // The message is kept on the clip instead of being returned, so avs_clip_get_error can tell
    // why null came back; only the latest outcome is kept.
    std::lock_guard<std::mutex> lock(clip->errorMutex);
    clip->error = error;
    clip->failed = true;
    return nullptr;
}

FS_API(const char *) avs_clip_get_error(FS_Clip *clip)
{
    if (!clip)
        return "no clip";
    std::lock_guard<std::mutex> lock(clip->errorMutex);
    // The pointer refers to clip->error, so a later failing call on the same clip replaces the
    // text it points at.
    return clip->failed ? clip->error.c_str() : nullptr;
}

FS_API(void) avs_release_video_frame(FS_Frame *frame)
{
    // Deleting the handle drops its reference to the frame.
    delete frame;
}

FS_API(int) avs_get_pitch_p(const FS_Frame *frame, int plane)
{
    const VideoFrame *f = frameOf(frame);
    return f ? f->pitch(plane) : 0;
}

FS_API(const uint8_t *) avs_get_read_ptr_p(const FS_Frame *frame, int plane)
{
    const VideoFrame *f = frameOf(frame);
    return f ? f->readPtr(plane) : nullptr;
}

FS_API(int) avs_get_row_size_p(const FS_Frame *frame, int plane)
{
    const VideoFrame *f = frameOf(frame);
    return f ? f->rowSize(plane) : 0;
}

FS_API(int) avs_get_height_p(const FS_Frame *frame, int plane)
{
    const VideoFrame *f = frameOf(frame);
    return f ? f->planeHeight(plane) : 0;
}

// x264 asks for this before it takes a clip for YV12; only our 16-bit type answers yes.
FS_API(int) avs_is_yuv420p16(const FS_VideoInfo *vi)
{
    // A null info reads as not 16-bit.
    return vi && vi->pixel_type == FS_CS_YUV420P16 ? 1 : 0;
}
