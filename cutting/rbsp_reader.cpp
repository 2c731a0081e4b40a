/*
 * Reads an RBSP bit by bit, most significant bit first, and decodes the Exp-Golomb codes on top of
 * those single-bit reads.
 */
#include "cutting/rbsp_reader.h"

quint32 RbspReader::u(int bits)
{
    quint32 value = 0;
    for (int i = 0; i < bits; ++i, ++m_position) {
        const qint64 byte = m_position / 8;
        const int bit = byte < m_rbsp.size()
                            ? (static_cast<unsigned char>(m_rbsp.at(byte)) >> (7 - m_position % 8)) & 1
                            : 0;
        value = (value << 1) | quint32(bit);
    }
    return value;
}

quint32 RbspReader::ue()
{
    int zeros = 0;
    while (u(1) == 0 && ok() && zeros < 32)
        ++zeros;
    // Bits 00111 give two zeros, then u(2) reads 3, so (1<<2)-1+3 gives 6.
    return zeros >= 32 ? 0 : (1u << zeros) - 1 + u(zeros);
}

qint32 RbspReader::se()
{
    const quint32 code = ue();
    return code & 1 ? qint32((code + 1) / 2) : -qint32(code / 2);
}
