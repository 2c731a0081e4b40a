#pragma once

#include "frameserver.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

struct FFMS_Track;
struct FFMS_VideoSource;

namespace frameserver {

class KeyFrameSeeker;

// One video track decoded with FFMS2, indexed in memory, served as 8-bit 4:2:0 frames.
// FFMS2 serves sequential reads from the start; the first jump hands over to KeyFrameSeeker for good,
// which skips the pictures nothing refers to on its way to the wanted frame. Only a source without
// leading pictures that the seeker cannot serve (frames sharing a timestamp) stays with FFMS2. A source
// that starts with leading pictures or at an I picture that is no IDR picture is served by the seeker
// from the start. One request at a time.
// This class is compiled into the frame server and into the source plugin.
// Copies one row of samples; 10-bit samples become 16-bit ones (the scale x264 reads them at).
inline void copyRow(uint8_t *target, const uint8_t *source, int samples, bool tenBit)
{
    if (!tenBit) {
        std::memcpy(target, source, size_t(samples));
        return;
    }
    for (int x = 0; x < samples; ++x) {
        uint16_t value;
        std::memcpy(&value, source + 2 * x, 2);
        value = uint16_t(value << 6);
        std::memcpy(target + 2 * x, &value, 2);
    }
}

class FfmsDecoder
{
public:
    ~FfmsDecoder();

    // track < 0: the first video track. threads <= 0: one per processor.
    static std::unique_ptr<FfmsDecoder> open(const std::string &path, int track, int threads,
                                             std::string &error);

    int width() const { return m_width; }
    int height() const { return m_height; }
    // The pixel type served: 8-bit sources as YV12, 10-bit ones as 16-bit samples.
    int pixelType() const { return m_sampleBytes == 2 ? FS_CS_YUV420P16 : FS_CS_YV12; }
    int frameCount() const { return m_frameCount; }
    unsigned fpsNumerator() const { return m_fpsNumerator; }
    unsigned fpsDenominator() const { return m_fpsDenominator; }
    const std::string &path() const { return m_path; }

    // Writes frame n into three planes (Y, U, V) of the given pitches.
    bool read(int n, uint8_t *const planes[3], const int pitches[3], std::string &error);

private:
    FfmsDecoder() = default;
    bool readWithFfms(int n, uint8_t *const planes[3], const int pitches[3], std::string &error);
    // Hands over to KeyFrameSeeker; false when it cannot serve the source and FFMS2 cannot either
    // (leading pictures: given, or checked when the seeker fails). frames: the track whose frame times
    // and key frames it serves by.
    bool startSeeker(bool leadingPictures, FFMS_Track *frames, std::string &error);

    std::string m_path;
    FFMS_VideoSource *m_source = nullptr; // none when the seeker serves every frame
    std::unique_ptr<KeyFrameSeeker> m_seeker;
    int m_track = -1;
    int m_threads = 0;
    int m_width = 0;
    int m_height = 0;
    int m_pixelFormat = -1;
    int m_sampleBytes = 1;
    int m_firstFrame = 0; // FFMS2 frames before it are leading pictures without references
    int m_frameCount = 0;
    unsigned m_fpsNumerator = 0;
    unsigned m_fpsDenominator = 0;
    int m_lastRead = -1;
    bool m_gopChecked = false;
};

} // namespace frameserver
