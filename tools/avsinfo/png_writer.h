#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes 8-bit RGB images as PNG (uncompressed deflate blocks: no compression library needed).
class PngWriter
{
public:
    // rgb: height rows of width * 3 bytes, top row first.
    static bool write(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb);
};
