/*
 * Turns the unescaped bytes of a NAL unit into values: unescape strips emulation-prevention bytes,
 * the constructor finds where syntax data ends, and u, ue and se all read from one bit position
 * that only moves forward.
 */
#include "bit_reader.h"

BitReader::BitReader(std::vector<uint8_t> rbsp) : m_data(std::move(rbsp))
{
    m_stopBit = m_data.size() * 8;
    for (size_t byte = m_data.size(); byte-- > 0;) {
        if (m_data[byte] == 0)
            continue;
        int bit = 0;
        while (!(m_data[byte] & (1u << bit)))
            ++bit;
        // Bits count from the most significant end, so a last nonzero byte 0x80 at index 2 puts
        // the stop bit at 2*8+0 = 16.
        m_stopBit = byte * 8 + (7 - bit);
        break;
    }
}

uint32_t BitReader::u(int bits)
{
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
        if (m_position >= m_data.size() * 8)
            throw OutOfData();
        const uint8_t byte = m_data[m_position / 8];
        value = (value << 1) | ((byte >> (7 - m_position % 8)) & 1u);
        ++m_position;
    }
    return value;
}

uint32_t BitReader::ue()
{
    int leadingZeros = 0;
    while (u(1) == 0) {
        if (++leadingZeros > 31)
            throw std::runtime_error("an Exp-Golomb code is longer than 32 bits");
    }
    if (leadingZeros == 0)
        return 0;
    // Five zeros, a one, then 00011 give 2^5-1 + 3 = 34.
    return static_cast<uint32_t>((uint64_t(1) << leadingZeros) - 1 + u(leadingZeros));
}

int32_t BitReader::se()
{
    const uint32_t code = ue();
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2.
    const int64_t magnitude = (int64_t(code) + 1) / 2;
    return static_cast<int32_t>(code & 1 ? magnitude : -magnitude);
}

bool BitReader::moreRbspData() const
{
    return m_position < m_stopBit;
}

std::vector<uint8_t> BitReader::unescape(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 0x03) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}
