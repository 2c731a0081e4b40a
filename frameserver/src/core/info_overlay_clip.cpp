/*
 * Draws frame-number and time text over a copy of a clip's frames: the lines are rendered into a
 * coverage mask of scaled glyphs with a one-pixel outline, which is then painted on the Y plane
 * with neutral chroma, or on the colour bytes of BGR32 pixels. When neither line is asked for, the
 * child's frame is passed through unchanged. The child's frame is never written; the drawing goes
 * on a fresh frame holding a copy of its planes.
 */
#include "info_overlay_clip.h"

#include "script_error.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace frameserver {

namespace {

constexpr int GlyphWidth = 5;
constexpr int GlyphHeight = 7;
// Each glyph pixel is drawn as a Scale x Scale block, so a 5x7 glyph covers 10x14 pixels.
constexpr int Scale = 2;

// 5x7 glyphs, one byte per row, bit 4 = leftmost pixel.
const uint8_t *glyph(char c)
{
    static const uint8_t digits[10][GlyphHeight] = {{14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},
                                                    {14, 17, 1, 2, 4, 8, 31},     {31, 2, 4, 2, 1, 17, 14},
                                                    {2, 6, 10, 18, 31, 2, 2},     {31, 16, 30, 1, 1, 17, 14},
                                                    {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},
                                                    {14, 17, 17, 14, 17, 17, 14}, {14, 17, 17, 15, 1, 2, 12}};
    static const uint8_t colon[GlyphHeight] = {0, 12, 12, 0, 12, 12, 0};
    static const uint8_t dot[GlyphHeight] = {0, 0, 0, 0, 0, 12, 12};
    static const uint8_t upperF[GlyphHeight] = {31, 16, 16, 30, 16, 16, 16};
    static const uint8_t upperT[GlyphHeight] = {31, 4, 4, 4, 4, 4, 4};
    static const uint8_t lowerR[GlyphHeight] = {0, 0, 22, 25, 16, 16, 16};
    static const uint8_t lowerA[GlyphHeight] = {0, 0, 14, 1, 15, 17, 15};
    static const uint8_t lowerM[GlyphHeight] = {0, 0, 26, 21, 21, 17, 17};
    static const uint8_t lowerE[GlyphHeight] = {0, 0, 14, 17, 31, 16, 14};
    static const uint8_t lowerI[GlyphHeight] = {4, 0, 12, 4, 4, 4, 14};
    static const uint8_t blank[GlyphHeight] = {0, 0, 0, 0, 0, 0, 0};
    // Digits are indexed by c - '0'; characters outside the supported set, such as the space, draw
    // as blank cells.
    if (c >= '0' && c <= '9')
        return digits[c - '0'];
    switch (c) {
    case ':':
        return colon;
    case '.':
        return dot;
    case 'F':
        return upperF;
    case 'T':
        return upperT;
    case 'r':
        return lowerR;
    case 'a':
        return lowerA;
    case 'm':
        return lowerM;
    case 'e':
        return lowerE;
    case 'i':
        return lowerI;
    default:
        return blank;
    }
}

// A coverage mask for the text: 2 = letter, 1 = outline, 0 = untouched.
std::vector<uint8_t> renderMask(const std::vector<std::string> &lines, int &width, int &height)
{
    size_t longest = 0;
    for (const std::string &line : lines)
        longest = std::max(longest, line.size());
    // A cell is the glyph plus one spacing column, scaled: (5+1)*2 = 12 pixels; a line is the
    // glyph plus two rows: (7+2)*2 = 18. The extra 4 pixels leave a 2-pixel border so edge
    // outlines fit. Example: "Frame 123" alone gives 9*12+4 = 112 by 18+4 = 22.
    const int cell = (GlyphWidth + 1) * Scale;
    const int lineHeight = (GlyphHeight + 2) * Scale;
    width = int(longest) * cell + 4;
    height = int(lines.size()) * lineHeight + 4;
    std::vector<uint8_t> mask(size_t(width) * height, 0);
    for (size_t l = 0; l < lines.size(); ++l) {
        for (size_t i = 0; i < lines[l].size(); ++i) {
            const uint8_t *rows = glyph(lines[l][i]);
            for (int gy = 0; gy < GlyphHeight; ++gy) {
                for (int gx = 0; gx < GlyphWidth; ++gx) {
                    // 16 >> gx tests bit 4 for the leftmost column down to bit 0 for the
                    // rightmost.
                    if (!(rows[gy] & (16 >> gx)))
                        continue;
                    for (int sy = 0; sy < Scale; ++sy) {
                        for (int sx = 0; sx < Scale; ++sx) {
                            // The offset of 2 keeps letter pixels off the outermost rows and
                            // columns: for a line of length L the largest x is 12L-1, inside the
                            // width 12L+4.
                            const int x = 2 + int(i) * cell + gx * Scale + sx;
                            const int y = 2 + int(l) * lineHeight + gy * Scale + sy;
                            mask[size_t(y) * width + x] = 2;
                        }
                    }
                }
            }
        }
    }
    // The outline grows into a copy, so new outline pixels do not spread further; every untouched
    // 8-neighbour of a letter pixel becomes 1, while letter pixels stay 2.
    std::vector<uint8_t> outlined = mask;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (mask[size_t(y) * width + x] != 2)
                continue;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < width && ny < height &&
                        outlined[size_t(ny) * width + nx] == 0)
                        outlined[size_t(ny) * width + nx] = 1;
                }
            }
        }
    }
    return outlined;
}

} // namespace

InfoOverlayClip::InfoOverlayClip(ClipPtr child, bool showFrameNumber, bool showTime)
    : Clip(child->videoInfo()), m_child(std::move(child)), m_showFrameNumber(showFrameNumber),
      m_showTime(showTime)
{
    // 16-bit frames are refused when the clip is built, because the painting writes one byte per
    // sample.
    if (m_info.pixel_type == FS_CS_YUV420P16)
        throw ScriptError("FFInfo draws on 8-bit or RGB clips only");
}

std::string InfoOverlayClip::timeText(int n, unsigned fpsNumerator, unsigned fpsDenominator)
{
    // Whole milliseconds, truncated, computed in long long so the product cannot overflow int.
    // Example: frame 123 at 25/1 fps gives 123*1*1000/25 = 4920 ms, shown as 00:00:04.920. Hours
    // are not wrapped.
    const long long milliseconds = (long long)n * fpsDenominator * 1000 / fpsNumerator;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", milliseconds / 3600000,
                  milliseconds / 60000 % 60, milliseconds / 1000 % 60, milliseconds % 1000);
    return text;
}

FramePtr InfoOverlayClip::frame(int n)
{
    // The clamped number is shown, so the text matches the frame actually served.
    n = clampFrame(n);
    FramePtr source = m_child->frame(n);
    std::vector<std::string> lines;
    if (m_showFrameNumber)
        lines.push_back("Frame " + std::to_string(n));
    if (m_showTime)
        lines.push_back("Time " + timeText(n, m_info.fps_numerator, m_info.fps_denominator));
    if (lines.empty())
        return source;

    auto target = std::make_shared<VideoFrame>(m_info.width, m_info.height, m_info.pixel_type);
    const int planeIds[3] = {FS_PLANAR_Y, FS_PLANAR_U, FS_PLANAR_V};
    // Only rowSize bytes are copied per row, since source and target may have different pitches.
    for (int p = 0; p < source->planeCount(); ++p) {
        const int id = planeIds[p];
        for (int y = 0; y < source->planeHeight(id); ++y)
            std::memcpy(target->writePtr(id) + size_t(y) * target->pitch(id),
                        source->readPtr(id) + size_t(y) * source->pitch(id), size_t(source->rowSize(id)));
    }
    int maskWidth = 0;
    int maskHeight = 0;
    const std::vector<uint8_t> mask = renderMask(lines, maskWidth, maskHeight);
    // The mask is cut to the frame, so on a frame smaller than the text only its top-left part is
    // drawn; mask reads still use maskWidth as their stride.
    const int width = std::min(maskWidth, m_info.width);
    const int height = std::min(maskHeight, m_info.height);
    const bool rgb = m_info.pixel_type == FS_CS_BGR32;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t coverage = mask[size_t(y) * maskWidth + x];
            if (!coverage)
                continue;
            if (rgb) {
                // Bottom-up storage: image row y is stored at height-1-y.
                uint8_t *pixel = target->writePtr(FS_PLANAR_Y) +
                                 size_t(m_info.height - 1 - y) * target->pitch(FS_PLANAR_Y) + size_t(x) * 4;
                // Letters are white and the outline black; the fourth byte of the pixel is left as
                // it was.
                const uint8_t value = coverage == 2 ? 255 : 0;
                pixel[0] = pixel[1] = pixel[2] = value;
            } else {
                // Limited-range luma: 235 for letter, 16 for outline.
                target->writePtr(FS_PLANAR_Y)[size_t(y) * target->pitch(FS_PLANAR_Y) + x] =
                    coverage == 2 ? 235 : 16;
                // Each chroma sample covers a 2x2 block, so setting it to 128 also removes colour
                // from neighbouring pixels of that block that the mask leaves alone.
                target->writePtr(FS_PLANAR_U)[size_t(y / 2) * target->pitch(FS_PLANAR_U) + x / 2] = 128;
                target->writePtr(FS_PLANAR_V)[size_t(y / 2) * target->pitch(FS_PLANAR_V) + x / 2] = 128;
            }
        }
    }
    return target;
}

} // namespace frameserver
