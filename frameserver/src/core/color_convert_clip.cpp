/*
 * Converts a clip between YUV 4:2:0 and BGR32 with libswscale. The constructor picks coefficients
 * and levels from the matrix name and builds one context for the clip's size and conversion
 * direction. frame() fetches the child frame and runs that context into a new frame. Because every
 * request shares the context, each conversion runs under m_mutex.
 */
#include "color_convert_clip.h"

#include "script_error.h"
#include "text_utilities.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

namespace frameserver {

ColorConvertClip::ColorConvertClip(ClipPtr child, int targetPixelType, const std::string &matrix)
    : Clip(child->videoInfo()), m_child(std::move(child))
{
    m_info.pixel_type = targetPixelType;
    const std::string name = lowerCase(matrix);
    // Rec601 at TV levels unless the name says otherwise. Names match in any letter case, so
    // "PC.709" gives ITU709 coefficients at full range.
    int colorSpace = SWS_CS_ITU601;
    int yuvRange = 0; // TV levels
    if (name == "rec709") {
        colorSpace = SWS_CS_ITU709;
    } else if (name == "pc.601" || name == "pc601") {
        yuvRange = 1;
    } else if (name == "pc.709" || name == "pc709") {
        colorSpace = SWS_CS_ITU709;
        yuvRange = 1;
    } else if (name != "rec601") {
        throw ScriptError("unknown matrix \"" + matrix + "\" (Rec601, Rec709, PC.601 or PC.709)");
    }
    const bool toRgb = targetPixelType == FS_CS_BGR32;
    // deep selects 16-bit little-endian YUV as input, so a clip served at 16-bit scale goes to RGB
    // without passing through 8 bits.
    const bool deep = m_child->videoInfo().pixel_type == FS_CS_YUV420P16;
    // 16-bit clips are shown (as RGB), never reduced to 8 bits for encoding.
    if (deep && !toRgb)
        throw ScriptError("a 16-bit clip is not converted to YV12");
    const AVPixelFormat yuv = deep ? AV_PIX_FMT_YUV420P16LE : AV_PIX_FMT_YUV420P;
    const AVPixelFormat rgb = AV_PIX_FMT_BGRA;
    // Input and output sizes are equal, so only the format changes. The direction is fixed here,
    // which is why frame() branches on the target format.
    m_context = sws_getContext(m_info.width, m_info.height, toRgb ? yuv : rgb, m_info.width, m_info.height,
                               toRgb ? rgb : yuv, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                               nullptr, nullptr, nullptr);
    if (!m_context)
        throw ScriptError("cannot set up the colour conversion");
    // The last three arguments of sws_setColorspaceDetails leave brightness at 0 and contrast and
    // saturation at 1.0 (1 << 16 in 16.16 fixed point).
    const int *coefficients = sws_getCoefficients(colorSpace);
    // YUV side at the chosen levels, RGB side full range.
    if (toRgb)
        sws_setColorspaceDetails(m_context, coefficients, yuvRange, coefficients, 1, 0, 1 << 16, 1 << 16);
    else
        sws_setColorspaceDetails(m_context, coefficients, 1, coefficients, yuvRange, 0, 1 << 16, 1 << 16);
}

ColorConvertClip::~ColorConvertClip()
{
    sws_freeContext(m_context);
}

FramePtr ColorConvertClip::frame(int n)
{
    FramePtr source = m_child->frame(n);
    // The child frame and the target are obtained before locking, so only the conversion itself is
    // serialised.
    auto target = std::make_shared<VideoFrame>(m_info.width, m_info.height, m_info.pixel_type);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_info.pixel_type == FS_CS_BGR32) {
        const uint8_t *const sourcePlanes[3] = {source->readPtr(FS_PLANAR_Y), source->readPtr(FS_PLANAR_U),
                                                source->readPtr(FS_PLANAR_V)};
        const int sourcePitches[3] = {source->pitch(FS_PLANAR_Y), source->pitch(FS_PLANAR_U),
                                      source->pitch(FS_PLANAR_V)};
        // RGB frames are stored bottom-up: write the last row first.
        const int pitch = target->pitch(FS_PLANAR_Y);
        // For 480 rows with a pitch of 2560, writing starts at byte 479 * 2560 and steps back 2560
        // per row. The top image row therefore ends up last in memory.
        uint8_t *const targetPlanes[1] = {target->writePtr(FS_PLANAR_Y) +
                                          size_t(pitch) * (m_info.height - 1)};
        const int targetPitches[1] = {-pitch};
        sws_scale(m_context, sourcePlanes, sourcePitches, 0, m_info.height, targetPlanes, targetPitches);
    } else {
        // Going to YV12, the bottom-up BGR32 source is read from its last row with a negative
        // pitch, so the YUV picture comes out upright.
        const int pitch = source->pitch(FS_PLANAR_Y);
        const uint8_t *const sourcePlanes[1] = {source->readPtr(FS_PLANAR_Y) +
                                                size_t(pitch) * (m_info.height - 1)};
        const int sourcePitches[1] = {-pitch};
        uint8_t *const targetPlanes[3] = {target->writePtr(FS_PLANAR_Y), target->writePtr(FS_PLANAR_U),
                                          target->writePtr(FS_PLANAR_V)};
        const int targetPitches[3] = {target->pitch(FS_PLANAR_Y), target->pitch(FS_PLANAR_U),
                                      target->pitch(FS_PLANAR_V)};
        sws_scale(m_context, sourcePlanes, sourcePitches, 0, m_info.height, targetPlanes, targetPitches);
    }
    return target;
}

} // namespace frameserver
