// fsbench SCRIPT [RANDOM_FRAMES]
// Prints the time to open the script, sequential frames per second and the mean time of a random frame,
// all through the C interface of libavisynth.so (loaded with dlopen, next to this program).
#include "frameserver.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "fsbench: %s\n", message.c_str());
    std::exit(1);
}

// Returns the entry point typed as T, or ends the program naming the symbol.
template <typename T> T resolve(void *library, const char *name)
{
    auto function = reinterpret_cast<T>(::dlsym(library, name));
    if (!function)
        fail(std::string("missing ") + name);
    return function;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process (all threads), which a busy machine does not inflate.
double processorSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        fail("usage: fsbench SCRIPT [RANDOM_FRAMES]");
    // atoi gives 0 for non-numeric text; the default is 100 random requests.
    const int randomFrames = argc > 2 ? std::atoi(argv[2]) : 100;
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder(self, size_t(length > 0 ? length : 0));
    folder = folder.substr(0, folder.rfind('/'));
    // Only the copy beside this executable is tried; there is no fallback to the loader's search
    // path.
    void *library = ::dlopen((folder + "/libavisynth.so").c_str(), RTLD_NOW);
    if (!library)
        fail(::dlerror());
    auto create = resolve<decltype(&avs_create_script_environment)>(library, "avs_create_script_environment");
    auto destroy =
        resolve<decltype(&avs_delete_script_environment)>(library, "avs_delete_script_environment");
    auto invoke = resolve<decltype(&avs_invoke)>(library, "avs_invoke");
    auto releaseValue = resolve<decltype(&avs_release_value)>(library, "avs_release_value");
    auto takeClip = resolve<decltype(&avs_take_clip)>(library, "avs_take_clip");
    auto releaseClip = resolve<decltype(&avs_release_clip)>(library, "avs_release_clip");
    auto videoInfo = resolve<decltype(&avs_get_video_info)>(library, "avs_get_video_info");
    auto getFrame = resolve<decltype(&avs_get_frame)>(library, "avs_get_frame");
    auto clipError = resolve<decltype(&avs_clip_get_error)>(library, "avs_clip_get_error");
    auto releaseFrame = resolve<decltype(&avs_release_video_frame)>(library, "avs_release_video_frame");

    // Creates an environment at interface level 2, evaluates the script with Import and keeps only
    // the clip, releasing the value it came from; both passes use it, so each starts the same way.
    auto open = [&](FS_Environment *&env, FS_Clip *&clip) {
        env = create(2);
        FS_Value path{};
        path.type = FS_TAG_STRING;
        path.d.string = argv[1];
        const FS_Value result = invoke(env, "Import", path, nullptr);
        if (result.type != FS_TAG_CLIP)
            fail(result.type == FS_TAG_ERROR ? result.d.string : "no clip");
        clip = takeClip(result, env);
        releaseValue(result);
    };
    // Requests one frame, checks the clip for an error and releases the frame at once, so each
    // call measures only frame production.
    auto fetch = [&](FS_Clip *clip, int n) {
        FS_Frame *frame = getFrame(clip, n);
        if (const char *error = clipError(clip))
            fail(error);
        releaseFrame(frame);
    };

    FS_Environment *env = nullptr;
    FS_Clip *clip = nullptr;
    Clock::time_point start = Clock::now();
    open(env, clip);
    // Open time covers environment creation and script evaluation, including any indexing the
    // script triggers.
    const double openSeconds = secondsSince(start);
    const int frames = videoInfo(clip)->num_frames;
    start = Clock::now();
    // Wall and processor time are taken together; processor time above wall time shows work spread
    // over threads.
    const double processorStart = processorSeconds();
    for (int n = 0; n < frames; ++n)
        fetch(clip, n);
    const double sequentialSeconds = secondsSince(start);
    const double sequentialProcessorSeconds = processorSeconds() - processorStart;
    releaseClip(clip);
    destroy(env);

    // Random frames on a fresh environment; the first jump also pays for any one-time preparation.
    open(env, clip);
    // A fixed seed gives the same frame sequence on every run, so results stay comparable between
    // runs.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> pick(0, frames - 1);
    // The clock starts after open, so script evaluation is not part of the random mean.
    start = Clock::now();
    for (int i = 0; i < randomFrames; ++i)
        fetch(clip, pick(random));
    const double randomSeconds = secondsSince(start);
    releaseClip(clip);
    destroy(env);

    // Rates come from the totals: 1000 frames in 4 s print 250.0 fps, and 100 random frames in 2.5
    // s print 25.00 ms.
    std::printf("frames: %d\nopen (index) seconds: %.3f\nsequential fps: %.1f\nsequential cpu seconds: %.3f\n"
                "random frames: %d\nrandom mean ms: %.2f\n",
                frames, openSeconds, frames / sequentialSeconds, sequentialProcessorSeconds, randomFrames,
                randomSeconds * 1000 / randomFrames);
    return 0;
}
