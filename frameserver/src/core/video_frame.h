#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace frameserver {

// One picture in YV12 (three planes) or packed BGR32 (one plane), 64-byte aligned planes and pitches.
class VideoFrame
{
public:
    VideoFrame(int width, int height, int pixelType);

    int pixelType() const { return m_pixelType; }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Plane ids as in the C interface: 1 Y (or the packed plane), 2 U, 4 V; the aligned flag 8 is ignored.
    const uint8_t *readPtr(int plane) const;
    uint8_t *writePtr(int plane);
    int pitch(int plane) const;
    int rowSize(int plane) const;
    int planeHeight(int plane) const;
    int planeCount() const { return m_planeCount; }

private:
    struct Plane
    {
        size_t offset = 0;
        int pitch = 0;
        int rowSize = 0;
        int height = 0;
    };
    const Plane &planeFor(int plane) const;

    struct FreeDeleter
    {
        void operator()(uint8_t *p) const;
    };

    int m_width;
    int m_height;
    int m_pixelType;
    int m_planeCount = 1;
    Plane m_planes[3];
    std::unique_ptr<uint8_t, FreeDeleter> m_data;
};

using FramePtr = std::shared_ptr<const VideoFrame>;

} // namespace frameserver
