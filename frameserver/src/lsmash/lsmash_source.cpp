// libLSMASHSource.so: the source plugin that brings LWLibavVideoSource to scripts that load it.
// It decodes with our FFMS2-based decoder and hands frames to the frame server through its plugin table.
#include "ffms_decoder.h"
#include "frameserver.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using frameserver::FfmsDecoder;

// Parameters in the order the function declares them.
constexpr const char *Parameters = "source:s stream_index:i? threads:i? cache:b? cachefile:s? seek_mode:i? "
                                   "seek_threshold:i? dr:b? repeat:b? dominance:i? format:s? decoder:s? "
                                   "prefer_hw:i? ff_loglevel:i?";
// These are positions in the argument array, in the order Parameters declares them; only the
// arguments read below are named.
enum
{
    Source,
    StreamIndex,
    Threads,
    Cache,
    CacheFile,
    SeekMode,
    SeekThreshold,
    Dr,
    Repeat,
    Dominance,
    Format
};

// Everything one source clip owns: its decoder, the plugin table used to reach frame planes, and
// the resolved file name added to error messages. freeSource deletes it.
struct LwSource
{
    std::unique_ptr<FfmsDecoder> decoder;
    const FS_PluginApi *api = nullptr;
    std::string fileName;
};

int getFrame(void *source, int n, FS_Frame *frame, char *error, size_t errorSize)
{
    auto *lw = static_cast<LwSource *>(source);
    // The write pointers and pitches of all three planes are fetched through the plugin table and
    // handed to the decoder together.
    uint8_t *const planes[3] = {lw->api->get_write_ptr_p(frame, FS_PLANAR_Y),
                                lw->api->get_write_ptr_p(frame, FS_PLANAR_U),
                                lw->api->get_write_ptr_p(frame, FS_PLANAR_V)};
    const int pitches[3] = {lw->api->get_pitch_p(frame, FS_PLANAR_Y),
                            lw->api->get_pitch_p(frame, FS_PLANAR_U),
                            lw->api->get_pitch_p(frame, FS_PLANAR_V)};
    // A missing plane pointer is reported as failure, -1, with the frame number in the message.
    if (!planes[0] || !planes[1] || !planes[2]) {
        std::snprintf(error, errorSize, "no writable frame for frame %d", n);
        return -1;
    }
    std::string message;
    // Exceptions are caught here so none leaves the C callback. Any failure, whether thrown or
    // reported by read, ends as a message with the file name in parentheses, truncated by snprintf
    // to errorSize.
    try {
        if (lw->decoder->read(n, planes, pitches, message))
            return 0;
    } catch (const std::exception &e) {
        message = e.what();
    } catch (...) {
        message = "internal error";
    }
    std::snprintf(error, errorSize, "%s (%s)", message.c_str(), lw->fileName.c_str());
    return -1;
}

void freeSource(void *source)
{
    delete static_cast<LwSource *>(source);
}

FS_Value videoSource(FS_Environment *env, FS_Value args, void *userData)
{
    // userData is the plugin table that was given to add_function at registration.
    const auto *api = static_cast<const FS_PluginApi *>(userData);
    const FS_Value *arg = args.d.array;
    // An optional argument that was left out arrives as a void value.
    auto given = [&](int i) { return arg[i].type != FS_TAG_VOID; };
    try {
        // An empty format or YUV420P8 is accepted; any other text is refused before the file is
        // opened.
        if (given(Format) && *arg[Format].d.string && std::strcmp(arg[Format].d.string, "YUV420P8") != 0)
            return api->new_error(
                env, (std::string("format \"") + arg[Format].d.string + "\" is not served (only YUV420P8)")
                         .c_str());
        const char *path = api->resolve_path(env, arg[Source].d.string);
        if (!path)
            return api->new_error(env, "cannot resolve the source path");
        // When absent, the stream index is passed as -1 and threads as 0.
        const int track = given(StreamIndex) ? arg[StreamIndex].d.integer : -1;
        const int threads = given(Threads) ? arg[Threads].d.integer : 0;
        // The index always lives in memory (cache=false); no index file is written beside the source.
        std::string error;
        auto lw = std::make_unique<LwSource>();
        lw->decoder = FfmsDecoder::open(path, track, threads, error);
        if (!lw->decoder)
            return api->new_error(env, error.c_str());
        lw->api = api;
        lw->fileName = path;
        FS_VideoInfo info{};
        info.width = lw->decoder->width();
        info.height = lw->decoder->height();
        info.fps_numerator = lw->decoder->fpsNumerator();
        info.fps_denominator = lw->decoder->fpsDenominator();
        info.num_frames = lw->decoder->frameCount();
        info.pixel_type = lw->decoder->pixelType();
        // release hands the LwSource to the new clip, with freeSource to delete it and getFrame to
        // fill its frames.
        return api->new_source_clip(env, &info, getFrame, freeSource, lw.release());
    } catch (const std::exception &e) {
        return api->new_error(env, e.what());
    } catch (...) {
        return api->new_error(env, "internal error");
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char *clipwright_plugin_init(FS_Environment *env,
                                                                                     const FS_PluginApi *api)
{
    // Returns null on success, or a text saying why not; a table whose version is older than the
    // one this plugin was built against is refused.
    if (!api || api->version < FS_PLUGIN_API_VERSION)
        return "the frame server is too old for this plugin";
    // The table becomes the function's user data; the cast drops const so it fits the void
    // pointer.
    if (api->add_function(env, "LWLibavVideoSource", Parameters, videoSource,
                          const_cast<FS_PluginApi *>(api)) != 0)
        return "cannot register LWLibavVideoSource";
    return nullptr;
}
