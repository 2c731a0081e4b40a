#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// Reads the bits of an RBSP (emulation-prevention bytes already removed), most significant
// bit first, with the Exp-Golomb codes of H.264.
class BitReader
{
public:
    struct OutOfData : std::runtime_error
    {
        OutOfData() : std::runtime_error("the parameter set ends early") {}
    };

    explicit BitReader(std::vector<uint8_t> rbsp);

    uint32_t u(int bits);
    bool flag() { return u(1) != 0; }
    uint32_t ue();
    int32_t se();

    // True while syntax data remains before the rbsp_stop_one_bit.
    bool moreRbspData() const;
    size_t position() const { return m_position; }

    // Removes the 0x03 of every 0x000003 sequence.
    static std::vector<uint8_t> unescape(const uint8_t *data, size_t size);

private:
    std::vector<uint8_t> m_data;
    size_t m_position = 0; // in bits
    size_t m_stopBit = 0;  // position of the rbsp_stop_one_bit, or the end
};
