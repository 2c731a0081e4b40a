/*
 * Builds a PNG in memory from top-down 8-bit RGB rows and writes it with one call. write puts a
 * none filter byte before each row, wraps the rows in a zlib stream of stored deflate blocks, and
 * frames header, data and end chunks with appendChunk, which adds a big-endian length and a CRC
 * through putBig32 and crc32. Nothing is compressed, so the file is slightly larger than the raw
 * pixels.
 */
#include "png_writer.h"

#include <cstdio>
#include <memory>

namespace {

uint32_t crc32(const uint8_t *data, size_t size, uint32_t crc = 0)
{
    // Bitwise CRC-32 with inversion before and after; each chunk's CRC covers its type and data
    // but not its length.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void appendChunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
    putBig32(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    putBig32(out, crc32(body.data(), body.size()));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<uint8_t> storedZlib(const std::vector<uint8_t> &raw)
{
    std::vector<uint8_t> out{0x78, 0x01};
    size_t offset = 0;
    do {
        // Stored blocks hold at most 65535 bytes: 200000 bytes become three full blocks and one of
        // 3395, only the last flagged. Empty input still emits one empty final block, since the
        // loop runs at least once.
        const size_t length = std::min<size_t>(65535, raw.size() - offset);
        const bool last = offset + length == raw.size();
        out.push_back(last ? 1 : 0);
        // LEN and then its ones' complement NLEN, each little-endian, unlike the big-endian chunk
        // fields.
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(~length));
        out.push_back(uint8_t(~length >> 8));
        out.insert(out.end(), raw.begin() + long(offset), raw.begin() + long(offset + length));
        offset += length;
    } while (offset < raw.size());
    // Adler-32 of the uncompressed bytes, stored big-endian at the end of the zlib stream.
    uint32_t a = 1;
    uint32_t b = 0;
    for (const uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBig32(out, (b << 16) | a);
    return out;
}

} // namespace

bool PngWriter::write(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb)
{
    // Non-positive dimensions or a size mismatch return false before any file is created.
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * height * 3)
        return false;
    std::vector<uint8_t> raw;
    raw.reserve(size_t(width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), rgb.begin() + long(size_t(y) * width * 3),
                   rgb.begin() + long(size_t(y + 1) * width * 3));
    }
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBig32(header, uint32_t(width));
    putBig32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, truecolour, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", storedZlib(raw));
    appendChunk(png, "IEND", {});
    // The file closes when file leaves scope; success requires every byte written and the flush to
    // succeed.
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return false;
    return std::fwrite(png.data(), 1, png.size(), file.get()) == png.size() && std::fflush(file.get()) == 0;
}
