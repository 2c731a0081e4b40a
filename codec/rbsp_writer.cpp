/*
 * Appends bits most significant first to a byte array, with m_bits counting every bit written so
 * far. u() is the base writer: ue() and se() build Exp-Golomb codes on top of it. copy() moves a
 * bit range out of another buffer, using u() for single bits and appending whole bytes directly
 * when it can.
 */
#include "codec/rbsp_writer.h"

void RbspWriter::u(int bits, quint32 value)
{
    for (int i = bits - 1; i >= 0; --i, ++m_bits) {
        // A zero byte is appended at each byte boundary, so only set bits need OR-ing in.
        if (m_bits % 8 == 0)
            m_data += char(0);
        if ((value >> i) & 1)
            m_data[int(m_bits / 8)] =
                char(static_cast<unsigned char>(m_data.at(int(m_bits / 8))) | (0x80 >> (m_bits % 8)));
    }
}

void RbspWriter::ue(quint32 value)
{
    const quint64 code = quint64(value) + 1;
    int length = 0;
    while ((code >> (length + 1)) != 0)
        ++length;
    // Example: value 3 gives code 4 (binary 100) and length 2, so "00" then "100" is written,
    // giving 00100.
    u(length, 0);
    u(length + 1, quint32(code));
}

void RbspWriter::se(qint32 value)
{
    // Positive v maps to 2v−1 and the rest to −2v: 2 → 3, −2 → 4, 0 → 0. The negation is done in
    // 64 bits so the lowest qint32 also negates.
    ue(value > 0 ? quint32(value) * 2 - 1 : quint32(-qint64(value)) * 2);
}

void RbspWriter::copy(const QByteArray &rbsp, qint64 from, qint64 to)
{
    // Bit by bit up to a byte boundary of the source, then a byte at a time.
    while (from < to && (from % 8 != 0 || to - from < 8)) {
        // The bit at from is bit 7 − from%8 of its byte, counted from the top.
        u(1, (static_cast<unsigned char>(rbsp.at(int(from / 8))) >> (7 - from % 8)) & 1);
        ++from;
    }
    if (from >= to)
        return;
    const int shift = int(m_bits % 8);
    if (shift == 0) {
        const qint64 bytes = (to - from) / 8;
        m_data += rbsp.mid(int(from / 8), int(bytes));
        m_bits += bytes * 8;
        from += bytes * 8;
    } else {
        for (; to - from >= 8; from += 8) {
            const auto byte = static_cast<unsigned char>(rbsp.at(int(from / 8)));
            // With shift 3, byte>>3 fills the last byte's 5 free low bits and byte<<5 starts a new
            // byte holding the other 3 bits.
            m_data[m_data.size() - 1] = char(static_cast<unsigned char>(m_data.back()) | (byte >> shift));
            m_data += char(byte << (8 - shift));
            m_bits += 8;
        }
    }
    // The tail of fewer than 8 bits goes through the bit loop above, and the call then returns at
    // the from >= to check.
    copy(rbsp, from, to);
}
