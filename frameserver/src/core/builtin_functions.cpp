/*
 * Fills an environment with its built-in script functions. Each function is registered through add
 * with a blank-separated parameter list and a lambda that reads its arguments by name or position
 * and returns a ScriptValue. The source functions go through openFfmsSource, which opens an
 * FfmsDecoder on a path resolved against the running script and wraps it in a SourceClip described
 * by the decoder. The other functions either wrap an argument clip in a new chain element (trim,
 * field order, colour conversion, overlay) or return plain values. Failures throw ScriptError,
 * usually prefixed with the function's name.
 */
#include "builtin_functions.h"

#include "color_convert_clip.h"
#include "ffms_decoder.h"
#include "ffms_frame_source.h"
#include "field_order_clip.h"
#include "info_overlay_clip.h"
#include "script_environment.h"
#include "script_error.h"
#include "source_clip.h"
#include "text_utilities.h"
#include "trim_clip.h"

namespace frameserver {

namespace {

constexpr const char *VersionText = "Clipwright frame server 1.0 (AviSynth 2.60 C interface)";

// Shared by FFVideoSource and FFMpegSource2. The function argument only names the caller in
// messages and in the clip's name, e.g. FFVideoSource(a.mkv). A negative track picks the first
// video track, and threads 0 lets the decoder use one thread per processor plus one.
ScriptValue openFfmsSource(const char *function, const std::string &source, int track, int threads,
                           const std::string &colorspace, FS_Environment &environment)
{
    // An empty colorspace, or YV12 in any letter case, passes. Every other value stops the script.
    if (!colorspace.empty() && lowerCase(colorspace) != "yv12")
        throw ScriptError(std::string(function) + ": colorspace \"" + colorspace +
                          "\" is not served (only YV12)");
    const std::string path = environment.resolvePath(source);
    std::string error;
    std::unique_ptr<FfmsDecoder> decoder = FfmsDecoder::open(path, track, threads, error);
    if (!decoder)
        throw ScriptError(std::string(function) + ": " + error);
    // Zero-initialised, so the audio fields stay zero and image_type carries no field bits until
    // AssumeTFF or AssumeBFF sets them.
    FS_VideoInfo info{};
    info.width = decoder->width();
    info.height = decoder->height();
    info.fps_numerator = decoder->fpsNumerator();
    info.fps_denominator = decoder->fpsDenominator();
    info.num_frames = decoder->frameCount();
    info.pixel_type = decoder->pixelType();
    const std::string name = std::string(function) + "(" + source + ")";
    return ClipPtr(
        std::make_shared<SourceClip>(info, std::make_unique<FfmsFrameSource>(std::move(decoder)), name));
}

// Returns the argument clip itself when it already has the target format, so converting a YV12
// clip to YV12 adds no link to the chain. Otherwise matrix defaults to Rec601.
ClipPtr convert(const FunctionArguments &args, int pixelType)
{
    const ClipPtr clip = args.clip("clip");
    if (clip->videoInfo().pixel_type == pixelType)
        return clip;
    return std::make_shared<ColorConvertClip>(clip, pixelType, args.string("matrix", "Rec601"));
}

void add(FS_Environment &environment, const char *name, const char *parameters, ScriptFunction::Apply apply)
{
    environment.addFunction(ScriptFunction(name, parameters, std::move(apply)));
}

} // namespace

void registerBuiltinFunctions(FS_Environment &environment)
{
    // Positional access: args[0] is path, the only declared parameter.
    add(environment, "Import", "path:s", [](const FunctionArguments &args, FS_Environment &env) {
        return env.importScript(env.resolvePath(args[0].asString()));
    });
    add(environment, "LoadPlugin", "path:s", [](const FunctionArguments &args, FS_Environment &env) {
        // Errors from loading are thrown again with the function name in front.
        try {
            env.loadPlugin(env.resolvePath(args[0].asString()));
        } catch (const ScriptError &error) {
            throw ScriptError(std::string("LoadPlugin: ") + error.what());
        }
        return ScriptValue();
    });
    // Only source, track, threads and colorspace are read. The other parameters are declared so
    // that scripts passing them still run.
    add(environment, "FFVideoSource",
        "source:s track:i? cache:b? cachefile:s? threads:i? seekmode:i? colorspace:s? varprefix:s?",
        [](const FunctionArguments &args, FS_Environment &env) {
            return openFfmsSource("FFVideoSource", args.string("source", ""), args.integer("track", -1),
                                  args.integer("threads", 0), args.string("colorspace", ""), env);
        });
    // Behaves like FFVideoSource with the video track named vtrack. atrack and the remaining
    // parameters are accepted and ignored.
    add(environment, "FFMpegSource2",
        "source:s vtrack:i? atrack:i? cache:b? cachefile:s? threads:i? seekmode:i? colorspace:s? "
        "overwrite:b? "
        "utf8:b? varprefix:s?",
        [](const FunctionArguments &args, FS_Environment &env) {
            return openFfmsSource("FFMpegSource2", args.string("source", ""), args.integer("vtrack", -1),
                                  args.integer("threads", 0), args.string("colorspace", ""), env);
        });
    add(environment, "FFInfo", "clip:c framenum:b? frametype:b? cfrtime:b? vfrtime:b? varprefix:s?",
        [](const FunctionArguments &args, FS_Environment &) {
            // The time line is shown unless both cfrtime and vfrtime are false, since each
            // defaults to true.
            const bool time = args.boolean("cfrtime", true) || args.boolean("vfrtime", true);
            return ScriptValue(ClipPtr(
                std::make_shared<InfoOverlayClip>(args.clip("clip"), args.boolean("framenum", true), time)));
        });
    // Frames pass unchanged; only image_type is replaced, here with the top-field-first bit plus
    // the field-based bit.
    add(environment, "AssumeTFF", "clip:c", [](const FunctionArguments &args, FS_Environment &) {
        return ScriptValue(
            ClipPtr(std::make_shared<FieldOrderClip>(args.clip("clip"), FS_IT_TFF | FS_IT_FIELDBASED)));
    });
    add(environment, "AssumeBFF", "clip:c", [](const FunctionArguments &args, FS_Environment &) {
        return ScriptValue(
            ClipPtr(std::make_shared<FieldOrderClip>(args.clip("clip"), FS_IT_BFF | FS_IT_FIELDBASED)));
    });
    // Only clears the field-based mark and keeps the parity. For image_type 6 (TFF | FIELDBASED)
    // the new clip gets 2, so x264 encodes interlaced, top field first.
    add(environment, "Weave", "clip:c", [](const FunctionArguments &args, FS_Environment &) {
        const ClipPtr clip = args.clip("clip");
        const int imageType = clip->videoInfo().image_type;
        if (!(imageType & FS_IT_FIELDBASED))
            throw ScriptError(
                "Weave: the clip is not field-based (only clips marked by AssumeTFF/AssumeBFF are)");
        return ScriptValue(ClipPtr(std::make_shared<FieldOrderClip>(clip, imageType & ~FS_IT_FIELDBASED)));
    });
    add(environment, "Trim", "clip:c first:i last:i? length:i? end:i? pad:b?",
        [](const FunctionArguments &args, FS_Environment &) {
            const ClipPtr clip = args.clip("clip");
            const int last = args.integer("last", 0);
            const int length = args.integer("length", 0);
            const int end = args.integer("end", 0);
            // last, length and end are passed as pointers only when given, so TrimClip::range can
            // tell an absent argument from an explicit 0.
            const TrimClip::Range range = TrimClip::range(
                clip->videoInfo().num_frames, args.integer("first", 0), args.has("last") ? &last : nullptr,
                args.has("length") ? &length : nullptr, args.has("end") ? &end : nullptr);
            return ScriptValue(ClipPtr(std::make_shared<TrimClip>(clip, range.first, range.count)));
        });
    // Both names share one implementation. The name is captured so that an error names the
    // function the script actually called.
    for (const char *name : {"ConvertToRGB", "ConvertToRGB32"}) {
        add(environment, name, "clip:c matrix:s? interlaced:b?",
            [name](const FunctionArguments &args, FS_Environment &) {
                // convert throws for an unknown matrix, or for a 16-bit clip sent to YV12. The
                // message gains the function name.
                try {
                    return ScriptValue(convert(args, FS_CS_BGR32));
                } catch (const ScriptError &error) {
                    throw ScriptError(std::string(name) + ": " + error.what());
                }
            });
    }
    add(environment, "ConvertToYV12", "clip:c interlaced:b? matrix:s?",
        [](const FunctionArguments &args, FS_Environment &) {
            try {
                return ScriptValue(convert(args, FS_CS_YV12));
            } catch (const ScriptError &error) {
                throw ScriptError(std::string("ConvertToYV12: ") + error.what());
            }
        });
    add(environment, "VersionString", "",
        [](const FunctionArguments &, FS_Environment &) { return ScriptValue(VersionText); });
    // 2.6 matches the interface level given in VersionText.
    add(environment, "VersionNumber", "",
        [](const FunctionArguments &, FS_Environment &) { return ScriptValue(2.6); });
    // Multithreading requests of scripts written for other servers: accepted, nothing to do.
    for (const char *name : {"SetMTMode", "SetModeMT"}) {
        add(environment, name, "mode:i? threads:i?",
            [](const FunctionArguments &, FS_Environment &) { return ScriptValue(); });
    }
    // Returns its clip as is, so scripts that call Distributor() still run.
    add(environment, "Distributor", "clip:c",
        [](const FunctionArguments &args, FS_Environment &) { return ScriptValue(args.clip("clip")); });
}

} // namespace frameserver
