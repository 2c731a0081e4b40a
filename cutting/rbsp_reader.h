#pragma once

#include <QByteArray>

// The bits of an RBSP (emulation prevention removed), read with the Exp-Golomb codes of H.264.
// Reading past the end gives zeros and clears ok().
class RbspReader
{
public:
    explicit RbspReader(const QByteArray &rbsp) : m_rbsp(rbsp) {}

    bool ok() const { return m_position <= qint64(m_rbsp.size()) * 8; }
    qint64 position() const { return m_position; }
    bool byteAligned() const { return m_position % 8 == 0; }
    quint32 u(int bits);
    quint32 ue();
    qint32 se();

private:
    const QByteArray &m_rbsp;
    qint64 m_position = 0;
};
