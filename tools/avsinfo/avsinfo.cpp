// avsinfo SCRIPT             prints width, height, frame rate, frame count and pixel type
// avsinfo SCRIPT N FILE.png  writes frame N as PNG
// Uses only the frame server's C interface, loaded with dlopen like x264 and the viewer do.
#include "frameserver.h"
#include "png_writer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Holds the library's entry points, each typed with decltype of the header's declaration, so a
// call through a resolved pointer is checked against the same signature; main fills every field
// with resolve before the first call.
struct Api
{
    decltype(&avs_create_script_environment) createEnvironment;
    decltype(&avs_get_error) getError;
    decltype(&avs_delete_script_environment) deleteEnvironment;
    decltype(&avs_invoke) invoke;
    decltype(&avs_release_value) releaseValue;
    decltype(&avs_take_clip) takeClip;
    decltype(&avs_release_clip) releaseClip;
    decltype(&avs_get_video_info) videoInfo;
    decltype(&avs_get_frame) getFrame;
    decltype(&avs_clip_get_error) clipError;
    decltype(&avs_release_video_frame) releaseFrame;
    decltype(&avs_get_pitch_p) pitch;
    decltype(&avs_get_read_ptr_p) readPtr;
};

// Reports on stderr and ends the process with status 1; nothing acquired so far is released, so
// cleanup on every error path is left to process exit.
[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "avsinfo: %s\n", message.c_str());
    std::exit(1);
}

// Returns the directory of the running binary, read from /proc/self/exe, without the trailing
// slash. readlink does not NUL-terminate, so the byte count builds the string; an unreadable link
// yields an empty string.
std::string executableFolder()
{
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    const std::string full(path, size_t(length));
    return full.substr(0, full.rfind('/'));
}

// Prefers a library beside the executable over the loader's search path; with an empty folder the
// first try is /libavisynth.so. RTLD_NOW binds all symbols at load, so unresolved dependencies
// fail here rather than at a later call.
void *openLibrary()
{
    const std::string local = executableFolder() + "/libavisynth.so";
    void *library = ::dlopen(local.c_str(), RTLD_NOW);
    if (!library)
        library = ::dlopen("libavisynth.so", RTLD_NOW);
    if (!library)
        fail(std::string("cannot load libavisynth.so: ") + ::dlerror());
    return library;
}

// T is deduced from the Api field, so one template serves every entry point; a missing symbol ends
// the program.
template <typename T> void resolve(void *library, T &function, const char *name)
{
    function = reinterpret_cast<T>(::dlsym(library, name));
    if (!function)
        fail(std::string("libavisynth.so lacks ") + name);
}

const char *pixelTypeName(int pixelType)
{
    switch (pixelType) {
    case FS_CS_YV12:
        return "YV12";
    case FS_CS_I420:
        return "I420";
    case FS_CS_BGR32:
        return "RGB32";
    default:
        return "unknown";
    }
}

const char *fieldOrderName(int imageType)
{
    // TFF is tested first, so a value with both bits set reports TFF.
    if (imageType & FS_IT_TFF)
        return "TFF";
    if (imageType & FS_IT_BFF)
        return "BFF";
    return "progressive";
}

bool parseFrame(const char *text, int &frame)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Rejects empty text, trailing characters, negatives and values above INT_MAX: "12" gives 12,
    // while "12a" stops with end on 'a' and "-1" fails the range test.
    if (!*text || *end || value < 0 || value > INT_MAX)
        return false;
    frame = int(value);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Wrong argument counts exit with 2, distinct from the status 1 used by fail.
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: avsinfo SCRIPT [FRAME FILE.png]\n");
        return 2;
    }
    int frameNumber = 0;
    // The frame number is checked before the library is loaded, so a bad argument fails without
    // loading it.
    if (argc == 4 && !parseFrame(argv[2], frameNumber))
        fail(std::string("not a frame number: ") + argv[2]);

    void *library = openLibrary();
    Api api{};
    resolve(library, api.createEnvironment, "avs_create_script_environment");
    resolve(library, api.getError, "avs_get_error");
    resolve(library, api.deleteEnvironment, "avs_delete_script_environment");
    resolve(library, api.invoke, "avs_invoke");
    resolve(library, api.releaseValue, "avs_release_value");
    resolve(library, api.takeClip, "avs_take_clip");
    resolve(library, api.releaseClip, "avs_release_clip");
    resolve(library, api.videoInfo, "avs_get_video_info");
    resolve(library, api.getFrame, "avs_get_frame");
    resolve(library, api.clipError, "avs_clip_get_error");
    resolve(library, api.releaseFrame, "avs_release_video_frame");
    resolve(library, api.pitch, "avs_get_pitch_p");
    resolve(library, api.readPtr, "avs_get_read_ptr_p");

    FS_Environment *env = api.createEnvironment(FS_MAX_INTERFACE_LEVEL);
    if (!env || api.getError(env))
        fail(env ? api.getError(env) : "no script environment");
    FS_Value path{};
    path.type = FS_TAG_STRING;
    path.d.string = argv[1];
    // Import evaluates the script file; its value must be a clip for either mode to go on.
    FS_Value result = api.invoke(env, "Import", path, nullptr);
    if (result.type == FS_TAG_ERROR)
        fail(result.d.string);
    if (result.type != FS_TAG_CLIP)
        fail(std::string(argv[1]) + " does not return a clip");

    int status = 0;
    if (argc == 2) {
        FS_Clip *clip = api.takeClip(result, env);
        const FS_VideoInfo *vi = api.videoInfo(clip);
        // The rate is also shown as a decimal, e.g. 30000/1001 prints 29.970 fps.
        std::printf("width: %d\nheight: %d\nframe rate: %u/%u (%.3f fps)\nframe count: %d\npixel type: %s\n"
                    "field order: %s\n",
                    vi->width, vi->height, vi->fps_numerator, vi->fps_denominator,
                    double(vi->fps_numerator) / vi->fps_denominator, vi->num_frames,
                    pixelTypeName(vi->pixel_type), fieldOrderName(vi->image_type));
        api.releaseClip(clip);
    } else {
        // Converting first sets the layout to four bytes per pixel whatever the script's pixel
        // type, which the copy loop below relies on.
        FS_Value rgb = api.invoke(env, "ConvertToRGB32", result, nullptr);
        if (rgb.type != FS_TAG_CLIP)
            fail(rgb.type == FS_TAG_ERROR ? rgb.d.string : "ConvertToRGB32 returned no clip");
        FS_Clip *clip = api.takeClip(rgb, env);
        api.releaseValue(rgb);
        const FS_VideoInfo *vi = api.videoInfo(clip);
        // Frames are numbered from 0, so the highest valid number is num_frames - 1.
        if (frameNumber >= vi->num_frames)
            fail("frame " + std::to_string(frameNumber) + " is beyond the last frame " +
                 std::to_string(vi->num_frames - 1));
        FS_Frame *frame = api.getFrame(clip, frameNumber);
        // Errors from getFrame are reported through the clip, not through the returned pointer.
        if (const char *error = api.clipError(clip))
            fail(error);
        // RGB frames are stored bottom-up as B, G, R, A.
        std::vector<uint8_t> pixels(size_t(vi->width) * vi->height * 3);
        const uint8_t *base = api.readPtr(frame, FS_PLANAR_Y);
        const int pitch = api.pitch(frame, FS_PLANAR_Y);
        // Output row y reads source row height-1-y, stepping by pitch, which may exceed width*4.
        // With height 480, row 0 comes from source row 479; pixel x=2 reads bytes 8 to 10 and
        // stores R=row[10], G=row[9], B=row[8], dropping alpha.
        for (int y = 0; y < vi->height; ++y) {
            const uint8_t *row = base + size_t(vi->height - 1 - y) * pitch;
            for (int x = 0; x < vi->width; ++x) {
                uint8_t *out = &pixels[(size_t(y) * vi->width + x) * 3];
                out[0] = row[x * 4 + 2];
                out[1] = row[x * 4 + 1];
                out[2] = row[x * 4];
            }
        }
        // The pixels are already copied into the vector, so the frame and clip are released before
        // writing.
        api.releaseFrame(frame);
        api.releaseClip(clip);
        if (!PngWriter::write(argv[3], vi->width, vi->height, pixels)) {
            std::fprintf(stderr, "avsinfo: cannot write %s\n", argv[3]);
            // A write failure only sets the exit status, so the release steps below still run.
            status = 1;
        }
    }
    api.releaseValue(result);
    api.deleteEnvironment(env);
    return status;
}
