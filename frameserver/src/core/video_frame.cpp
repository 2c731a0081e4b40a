/*
 * Lays out a frame's pixel planes in one aligned block. The constructor works out each plane's
 * offset, pitch, row size and height from the pixel type and then allocates the block. The
 * accessors find a plane by its C-interface id through planeFor.
 */
#include "video_frame.h"

#include "frameserver.h"

#include <cstdlib>
#include <new>

namespace frameserver {

namespace {
constexpr int Alignment = 64;

int alignUp(int value)
{
    // Rounds up to a multiple of 64, so 100 becomes 128 and 64 stays 64.
    return (value + Alignment - 1) / Alignment * Alignment;
}
} // namespace

void VideoFrame::FreeDeleter::operator()(uint8_t *p) const
{
    std::free(p);
}

VideoFrame::VideoFrame(int width, int height, int pixelType)
    : m_width(width), m_height(height), m_pixelType(pixelType)
{
    size_t size = 0;
    if (pixelType == FS_CS_BGR32) {
        // Packed BGR32 has 4 bytes per pixel: a width of 100 gives a 400-byte row padded to a
        // 448-byte pitch.
        m_planes[0] = {0, alignUp(width * 4), width * 4, height};
        size = size_t(m_planes[0].pitch) * height;
    } else {
        m_planeCount = 3;
        const int sampleBytes = pixelType == FS_CS_YUV420P16 ? 2 : 1;
        const int lumaPitch = alignUp(width * sampleBytes);
        // Chroma planes have half the width and height, truncated for odd sizes, and 16-bit
        // samples double the byte widths. Every pitch is a multiple of 64, so every plane offset
        // stays 64-aligned.
        const int chromaPitch = alignUp(width / 2 * sampleBytes);
        m_planes[0] = {0, lumaPitch, width * sampleBytes, height};
        size = size_t(lumaPitch) * height;
        for (int i = 1; i < 3; ++i) {
            m_planes[i] = {size, chromaPitch, width / 2 * sampleBytes, height / 2};
            size += size_t(chromaPitch) * (height / 2);
        }
    }
    // aligned_alloc needs a size that is a multiple of the alignment, hence the rounding; one
    // extra 64-byte block is added on top.
    void *memory = std::aligned_alloc(Alignment, (size + Alignment - 1) / Alignment * Alignment + Alignment);
    if (!memory)
        throw std::bad_alloc();
    m_data.reset(static_cast<uint8_t *>(memory));
}

const VideoFrame::Plane &VideoFrame::planeFor(int plane) const
{
    if (m_planeCount == 1)
        return m_planes[0];
    // The aligned flag is masked off, and any id other than U or V selects the luma plane.
    switch (plane & ~FS_PLANAR_ALIGNED) {
    case FS_PLANAR_U:
        return m_planes[1];
    case FS_PLANAR_V:
        return m_planes[2];
    default:
        return m_planes[0];
    }
}

const uint8_t *VideoFrame::readPtr(int plane) const
{
    return m_data.get() + planeFor(plane).offset;
}

uint8_t *VideoFrame::writePtr(int plane)
{
    return m_data.get() + planeFor(plane).offset;
}

int VideoFrame::pitch(int plane) const
{
    return planeFor(plane).pitch;
}

int VideoFrame::rowSize(int plane) const
{
    return planeFor(plane).rowSize;
}

int VideoFrame::planeHeight(int plane) const
{
    return planeFor(plane).height;
}

} // namespace frameserver
