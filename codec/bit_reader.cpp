/*
 * Reads an RBSP bit by bit, with m_position counting bits. u() builds values one bit at a time,
 * and ue() and se() read Exp-Golomb codes through it. Only the first fault is kept.
 */
#include "codec/bit_reader.h"

void BitReader::setFault(Fault fault)
{
    if (m_fault == Fault::None)
        m_fault = fault;
}

quint32 BitReader::u(int bits)
{
    quint32 value = 0;
    const qint64 size = qint64(m_data.size()) * 8;
    for (int i = 0; i < bits; ++i, ++m_position) {
        int bit = 0;
        if (m_position < size)
            bit = (static_cast<unsigned char>(m_data.at(int(m_position / 8))) >> (7 - m_position % 8)) & 1;
        else
            setFault(Fault::PastEnd);
        value = (value << 1) | quint32(bit);
    }
    return value;
}

// For example, the bits 00111 give zeros = 2 and u(2) = 3, so the result is 4 - 1 + 3 = 6. A code
// longer than 32 bits, or one that runs past the end, gives 0.
quint32 BitReader::ue()
{
    int zeros = 0;
    while (u(1) == 0) {
        if (!ok())
            return 0;
        if (++zeros > 31) {
            setFault(Fault::LongCode);
            return 0;
        }
    }
    if (zeros == 0)
        return 0;
    return quint32((quint64(1) << zeros) - 1 + u(zeros));
}

// Odd codes are positive and even codes negative: 1 gives 1, 2 gives -1, and 3 gives 2.
qint32 BitReader::se()
{
    const quint32 code = ue();
    const qint64 magnitude = (qint64(code) + 1) / 2;
    return qint32(code & 1 ? magnitude : -magnitude);
}

bool BitReader::moreRbspData() const
{
    // The stop bit is the last bit set.
    for (int byte = m_data.size(); byte-- > 0;) {
        const auto value = static_cast<unsigned char>(m_data.at(byte));
        if (value == 0)
            continue;
        int bit = 0;
        while (!(value & (1u << bit)))
            ++bit;
        // The lowest set bit of the last nonzero byte is the stop bit. For example, a last byte of
        // 0x80 puts it at byte * 8, so data remains while the position is before it.
        return m_position < qint64(byte) * 8 + (7 - bit);
    }
    return m_position < qint64(m_data.size()) * 8;
}
