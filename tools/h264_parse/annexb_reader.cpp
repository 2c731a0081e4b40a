#include "annexb_reader.h"

#include <algorithm>

namespace {
// Parameter sets are a few hundred bytes; anything this large is not one.
constexpr size_t maximumNalSize = 1 << 20;
// A slice header with the largest weight tables and list changes stays well below this.
constexpr size_t headerBytes = 4096;
} // namespace

AnnexBReader::AnnexBReader(std::vector<int> wantedTypes, Handler handler, std::vector<int> headerTypes)
    : m_wanted(std::move(wantedTypes)), m_handler(std::move(handler)), m_headerTypes(std::move(headerTypes))
{
}

void AnnexBReader::finishNal()
{
    if (!m_collecting)
        return;
    m_collecting = false;
    // The zero bytes of the next start code (and any trailing_zero_8bits) are no NAL data.
    while (!m_nal.empty() && m_nal.back() == 0)
        m_nal.pop_back();
    if (!m_nal.empty())
        m_handler(m_nal);
    m_nal.clear();
}

bool AnnexBReader::read(std::FILE *file)
{
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        m_bytesRead += got;
        for (size_t i = 0; i < got; ++i) {
            const uint8_t byte = buffer[i];
            if (m_expectHeader) {
                m_expectHeader = false;
                const int type = byte & 0x1f;
                m_collecting = std::find(m_wanted.begin(), m_wanted.end(), type) != m_wanted.end();
                m_headerOnly =
                    std::find(m_headerTypes.begin(), m_headerTypes.end(), type) != m_headerTypes.end();
                if (m_collecting)
                    m_nal.push_back(byte);
                m_zeros = byte == 0 ? 1 : 0;
                continue;
            }
            if (byte == 1 && m_zeros >= 2) {
                finishNal();
                ++m_startCodes;
                m_expectHeader = true;
                m_zeros = 0;
                continue;
            }
            if (m_collecting && !(m_headerOnly && m_nal.size() >= headerBytes)) {
                m_nal.push_back(byte);
                if (m_nal.size() > maximumNalSize) {
                    m_collecting = false;
                    m_nal.clear();
                }
            }
            m_zeros = byte == 0 ? m_zeros + 1 : 0;
        }
        if (got < buffer.size())
            break;
    }
    finishNal();
    return !std::ferror(file);
}
