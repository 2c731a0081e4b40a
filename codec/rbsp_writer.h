#pragma once

#include <QByteArray>

// Writes the bits of an RBSP, with the Exp-Golomb codes of H.264.
class RbspWriter
{
public:
    void u(int bits, quint32 value);
    void ue(quint32 value);
    void se(qint32 value);
    // Bits [from, to) of another RBSP, in order.
    void copy(const QByteArray &rbsp, qint64 from, qint64 to);
    bool byteAligned() const { return m_bits % 8 == 0; }
    // The written bits; a last partial byte is padded with zeros.
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
    qint64 m_bits = 0;
};
