#pragma once

#include <QByteArray>

// Reads the bits of an RBSP (emulation-prevention bytes removed), most significant bit first, with
// the Exp-Golomb codes of H.264 and HEVC. Reading past the end gives zeros and clears ok(); so does
// an Exp-Golomb code longer than 32 bits, which gives 0. fault() tells which came first.
class BitReader
{
public:
    enum class Fault
    {
        None,
        PastEnd,
        LongCode
    };

    explicit BitReader(const QByteArray &rbsp) : m_data(rbsp) {}

    quint32 u(int bits);
    bool flag() { return u(1) != 0; }
    quint32 ue();
    qint32 se();

    bool ok() const { return m_fault == Fault::None; }
    Fault fault() const { return m_fault; }
    qint64 position() const { return m_position; }
    bool byteAligned() const { return m_position % 8 == 0; }
    // True while syntax data remains before the rbsp_stop_one_bit.
    bool moreRbspData() const;
    const QByteArray &data() const { return m_data; }

private:
    void setFault(Fault fault);

    QByteArray m_data;
    qint64 m_position = 0; // in bits
    Fault m_fault = Fault::None;
};
