#include "cutting/nal_splitter.h"

#include <algorithm>

QList<QByteArray> NalSplitter::append(const QByteArray &bytes)
{
    m_buffer += bytes;
    QList<QByteArray> nals;
    int from = 0;
    for (;;) {
        const int code = m_buffer.indexOf(QByteArray("\x00\x00\x01", 3), m_searchFrom);
        if (code < 0)
            break;
        if (m_inNal)
            nals << trimmed(m_buffer.mid(from, code - from));
        m_inNal = true;
        from = code + 3;
        m_searchFrom = from;
    }
    // Keep the unfinished unit; the last two bytes may begin a start code.
    m_buffer.remove(0, from);
    m_searchFrom = std::max(0, int(m_buffer.size()) - 2);
    return nals;
}

QList<QByteArray> NalSplitter::finish()
{
    QList<QByteArray> nals;
    if (m_inNal && !m_buffer.isEmpty())
        nals << trimmed(m_buffer);
    m_buffer.clear();
    m_searchFrom = 0;
    m_inNal = false;
    return nals;
}

int NalSplitter::typeOf(const QByteArray &nal)
{
    return nal.isEmpty() ? -1 : static_cast<unsigned char>(nal.at(0)) & 0x1f;
}

bool NalSplitter::startsPicture(const QByteArray &nal)
{
    // first_mb_in_slice is the first Exp-Golomb value of the slice header: 0 is the single bit 1.
    return nal.size() > 1 && (static_cast<unsigned char>(nal.at(1)) & 0x80);
}

bool NalSplitter::beginsAccessUnit(const QByteArray &nal)
{
    const int type = typeOf(nal);
    return type == AccessUnitDelimiter || type == Sps || type == Pps || type == Sei ||
           (isSlice(type) && startsPicture(nal));
}

bool NalSplitter::hasRecoveryPoint(const QByteArray &nal)
{
    if (typeOf(nal) != Sei)
        return false;
    const QByteArray rbsp = unescaped(nal.mid(1));
    int at = 0;
    // sei_message()s until the trailing bits: type and size, each as a run of 0xFF bytes plus one.
    while (at + 1 < rbsp.size()) {
        const auto value = [&rbsp, &at] {
            int sum = 0;
            while (at < rbsp.size() && static_cast<unsigned char>(rbsp.at(at)) == 0xff) {
                sum += 255;
                ++at;
            }
            return at < rbsp.size() ? sum + static_cast<unsigned char>(rbsp.at(at++)) : -1;
        };
        const int type = value();
        const int size = value();
        if (type < 0 || size < 0)
            return false;
        if (type == 6)
            return true;
        at += size;
    }
    return false;
}

QByteArray NalSplitter::unescaped(const QByteArray &nal)
{
    QByteArray rbsp;
    rbsp.reserve(nal.size());
    int zeros = 0;
    for (const char c : nal) {
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        zeros = c == 0 ? zeros + 1 : 0;
        rbsp += c;
    }
    return rbsp;
}

QByteArray NalSplitter::escaped(const QByteArray &rbsp)
{
    QByteArray nal;
    nal.reserve(rbsp.size() + 16);
    int zeros = 0;
    for (const char c : rbsp) {
        if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) {
            nal += char(3);
            zeros = 0;
        }
        zeros = c == 0 ? zeros + 1 : 0;
        nal += c;
    }
    return nal;
}

QByteArray NalSplitter::trimmed(QByteArray nal)
{
    // A NAL unit never ends in a zero byte: those are the next start code's or trailing zeros.
    while (!nal.isEmpty() && nal.endsWith('\0'))
        nal.chop(1);
    return nal;
}
