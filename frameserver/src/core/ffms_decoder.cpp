#include "ffms_decoder.h"

#include "key_frame_seeker.h"

#include <ffms.h>
extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <mutex>
#include <numeric>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace frameserver {

namespace {

struct ErrorBuffer
{
    char text[1024] = {};
    FFMS_ErrorInfo info{FFMS_ERROR_SUCCESS, FFMS_ERROR_SUCCESS, sizeof text, text};
};

struct IndexDeleter
{
    void operator()(FFMS_Index *index) const { FFMS_DestroyIndex(index); }
};

void initialiseFfms()
{
    static std::once_flag once;
    std::call_once(once, [] {
        FFMS_Init(0, 0);
        // The library shares its process with x264, which may write the stream to standard output.
        FFMS_SetLogLevel(FFMS_LOG_QUIET);
    });
}

} // namespace

FfmsDecoder::~FfmsDecoder()
{
    if (m_source)
        FFMS_DestroyVideoSource(m_source);
}

std::unique_ptr<FfmsDecoder> FfmsDecoder::open(const std::string &path, int track, int threads,
                                               std::string &error)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "file not found: " + path;
        return nullptr;
    }
    initialiseFfms();
    ErrorBuffer e;
    FFMS_Indexer *indexer = FFMS_CreateIndexer(path.c_str(), &e.info);
    if (!indexer) {
        error = "cannot read " + path + ": " + e.text;
        return nullptr;
    }
    std::unique_ptr<FFMS_Index, IndexDeleter> index(FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &e.info));
    if (!index) {
        error = "cannot index " + path + ": " + e.text;
        return nullptr;
    }
    if (track < 0) {
        track = FFMS_GetFirstTrackOfType(index.get(), FFMS_TYPE_VIDEO, &e.info);
        if (track < 0) {
            error = "no video track in " + path;
            return nullptr;
        }
    } else if (track >= FFMS_GetNumTracks(index.get()) ||
               FFMS_GetTrackType(FFMS_GetTrackFromIndex(index.get(), track)) != FFMS_TYPE_VIDEO) {
        error = "track " + std::to_string(track) + " of " + path + " is not a video track";
        return nullptr;
    }
    if (FFMS_GetNumFrames(FFMS_GetTrackFromIndex(index.get(), track)) <= 0) {
        error = "the video track of " + path + " has no frames";
        return nullptr;
    }

    std::unique_ptr<FfmsDecoder> decoder(new FfmsDecoder);
    decoder->m_path = path;
    decoder->m_track = track;
    decoder->m_threads = threads;
    // Automatic means what libavcodec itself picks: one frame thread per processor plus one, so that
    // decoding keeps up while the caller copies out the previous frame.
    const int decoderThreads = threads > 0 ? threads : int(std::thread::hardware_concurrency()) + 1;
    decoder->m_source =
        FFMS_CreateVideoSource(path.c_str(), track, index.get(), decoderThreads, FFMS_SEEK_NORMAL, &e.info);
    FFMS_Track *frames = nullptr;
    int frameCount = 0;
    int format = -1;
    int width = 0;
    int height = 0;
    int64_t fpsNumerator = 0;
    int64_t fpsDenominator = 0;
    std::string idrError;
    // A piece that starts at an open GOP's I picture, also without leading pictures: FFMS2 drops a
    // picture a few into it and serves the ones after it one frame early, and it cannot open one that
    // is a single such group ("decoder returned an empty frame"). Our seeker serves such pieces; FFMS2's
    // index still tells their frames.
    const bool withoutIdr = KeyFrameSeeker::startsWithoutIdr(path, track, idrError);
    if (!idrError.empty()) {
        error = "cannot read " + path + ": " + idrError;
        return nullptr;
    }
    if (decoder->m_source) {
        const FFMS_VideoProperties *properties = FFMS_GetVideoProperties(decoder->m_source);
        const FFMS_Frame *first = FFMS_GetFrame(decoder->m_source, 0, &e.info);
        if (!first) {
            error = "cannot decode the first frame of " + path + ": " + e.text;
            return nullptr;
        }
        format = first->EncodedPixelFormat;
        width = first->EncodedWidth;
        height = first->EncodedHeight;
        frames = FFMS_GetTrackFromVideo(decoder->m_source);
        frameCount = properties->NumFrames;
        fpsNumerator = properties->FPSNumerator;
        fpsDenominator = properties->FPSDenominator;
    } else if (withoutIdr) {
        if (!KeyFrameSeeker::probe(path, track, width, height, format, error)) {
            error = "cannot decode " + path + ": " + error;
            return nullptr;
        }
        frames = FFMS_GetTrackFromIndex(index.get(), track);
        frameCount = FFMS_GetNumFrames(frames);
        // The average rate over the frames' times; PTS * Num / Den is milliseconds.
        const FFMS_TrackTimeBase *base = FFMS_GetTimeBase(frames);
        if (frameCount >= 2) {
            fpsNumerator = int64_t(frameCount - 1) * 1000 * base->Den;
            fpsDenominator =
                (FFMS_GetFrameInfo(frames, frameCount - 1)->PTS - FFMS_GetFrameInfo(frames, 0)->PTS) *
                base->Num;
        }
    } else {
        error = "cannot decode " + path + ": " + e.text;
        return nullptr;
    }
    const bool tenBit = format == FFMS_GetPixFmt("yuv420p10le");
    if (format != FFMS_GetPixFmt("yuv420p") && format != FFMS_GetPixFmt("yuvj420p") && !tenBit) {
        const char *name = av_get_pix_fmt_name(AVPixelFormat(format));
        error = std::string("unsupported pixel format ") + (name ? name : "unknown") + " in " + path +
                " (only 8-bit and 10-bit 4:2:0 video is served)";
        return nullptr;
    }
    if (width % 2 || height % 2) {
        error = "unsupported frame size " + std::to_string(width) + "x" + std::to_string(height) + " in " +
                path + " (4:2:0 needs even sizes)";
        return nullptr;
    }
    decoder->m_pixelFormat = format;
    decoder->m_sampleBytes = tenBit ? 2 : 1;
    decoder->m_width = width;
    decoder->m_height = height;
    // A piece cut from an open-GOP stream can start with leading pictures: shown before its first key
    // frame, they refer to pictures outside the file, and the decoder drops them. They are not served,
    // as ffmpeg does not show them either; FFMS2 loses count on such files, so they are decoded with
    // timestamp checks from the start.
    while (decoder->m_firstFrame < frameCount && !FFMS_GetFrameInfo(frames, decoder->m_firstFrame)->KeyFrame)
        ++decoder->m_firstFrame;
    decoder->m_frameCount = frameCount - decoder->m_firstFrame;
    if (decoder->m_frameCount <= 0) {
        error = "no key frame in the video of " + path;
        return nullptr;
    }
    const int64_t divisor = std::gcd(fpsNumerator, fpsDenominator);
    if (fpsNumerator <= 0 || fpsDenominator <= 0 || divisor == 0) {
        error = "no frame rate for " + path;
        return nullptr;
    }
    fpsNumerator /= divisor;
    fpsDenominator /= divisor;
    while (fpsNumerator > UINT32_MAX || fpsDenominator > UINT32_MAX) {
        fpsNumerator = (fpsNumerator + 1) / 2;
        fpsDenominator = (fpsDenominator + 1) / 2;
    }
    decoder->m_fpsNumerator = unsigned(fpsNumerator);
    decoder->m_fpsDenominator = unsigned(fpsDenominator);
    decoder->m_lastRead = 0;
    if ((decoder->m_firstFrame > 0 || withoutIdr) && !decoder->startSeeker(true, frames, error)) {
        error = "cannot decode " + path + ": " + error;
        return nullptr;
    }
    return decoder;
}

bool FfmsDecoder::startSeeker(bool leadingPictures, FFMS_Track *frames, std::string &error)
{
    m_gopChecked = true;
    std::vector<int64_t> timestamps(static_cast<size_t>(m_frameCount));
    std::vector<bool> keys(static_cast<size_t>(m_frameCount));
    for (int i = 0; i < m_frameCount; ++i) {
        const FFMS_FrameInfo *info = FFMS_GetFrameInfo(frames, m_firstFrame + i);
        timestamps[size_t(i)] = info->PTS;
        keys[size_t(i)] = info->KeyFrame != 0;
    }
    m_seeker = KeyFrameSeeker::open(m_path, m_track, m_threads, m_width, m_height, std::move(timestamps),
                                    std::move(keys), error);
    if (m_seeker && m_source) {
        // The seeker serves every frame from now on: FFMS2's decoder and its frames go.
        FFMS_DestroyVideoSource(m_source);
        m_source = nullptr;
    }
    if (m_seeker || leadingPictures)
        return m_seeker != nullptr;
    // FFMS2 lands exactly on the frames of a source without leading pictures, only slower.
    std::string checkError;
    leadingPictures = KeyFrameSeeker::hasLeadingPictures(m_path, m_track, checkError);
    if (!checkError.empty() || leadingPictures) {
        error = checkError.empty() ? error : checkError;
        return false;
    }
    error.clear();
    return true;
}

bool FfmsDecoder::read(int n, uint8_t *const planes[3], const int pitches[3], std::string &error)
{
    if (n < 0 || n >= m_frameCount) {
        error = "frame " + std::to_string(n) + " does not exist";
        return false;
    }
    if (!m_seeker && n != m_lastRead + 1 && n != m_lastRead && !m_gopChecked) {
        std::string seekerError;
        if (!startSeeker(false, FFMS_GetTrackFromVideo(m_source), seekerError)) {
            error = "cannot prepare seeking in " + m_path + ": " + seekerError;
            m_gopChecked = false;
            return false;
        }
    }
    const bool done =
        m_seeker ? m_seeker->read(n, planes, pitches, error) : readWithFfms(n, planes, pitches, error);
    m_lastRead = done ? n : -2;
    return done;
}

bool FfmsDecoder::readWithFfms(int n, uint8_t *const planes[3], const int pitches[3], std::string &error)
{
    ErrorBuffer e;
    const FFMS_Frame *frame = FFMS_GetFrame(m_source, n, &e.info);
    if (!frame) {
        error = "frame " + std::to_string(n) + " could not be decoded: " + e.text;
        return false;
    }
    if (frame->EncodedWidth != m_width || frame->EncodedHeight != m_height ||
        frame->EncodedPixelFormat != m_pixelFormat) {
        error = "frame " + std::to_string(n) + " changed its size or pixel format";
        return false;
    }
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? m_height : m_height / 2;
        const int samples = p == 0 ? m_width : m_width / 2;
        for (int y = 0; y < rows; ++y)
            copyRow(planes[p] + size_t(y) * pitches[p], frame->Data[p] + size_t(y) * frame->Linesize[p],
                    samples, m_sampleBytes == 2);
    }
    return true;
}

} // namespace frameserver
