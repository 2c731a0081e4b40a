#include "codec/nal_walker.h"

#include <algorithm>

QList<QByteArray> AnnexBSplitter::append(const QByteArray &bytes)
{
    m_buffer += bytes;
    QList<QByteArray> nals;
    int from = 0;
    for (;;) {
        const int code = m_buffer.indexOf(QByteArray("\x00\x00\x01", 3), m_searchFrom);
        if (code < 0)
            break;
        if (m_inNal)
            nals << trimmedNal(m_buffer.mid(from, code - from));
        m_inNal = true;
        ++m_startCodes;
        from = code + 3;
        m_searchFrom = from;
    }
    // Keep the unfinished unit; the last two bytes may begin a start code. Bytes before the first
    // start code belong to no unit: a stream without one passes through a fixed buffer too.
    if (!m_inNal)
        from = std::max(0, int(m_buffer.size()) - 2);
    m_buffer.remove(0, from);
    m_searchFrom = std::max(0, int(m_buffer.size()) - 2);
    return nals;
}

QList<QByteArray> AnnexBSplitter::finish()
{
    QList<QByteArray> nals;
    if (m_inNal && !m_buffer.isEmpty())
        nals << trimmedNal(m_buffer);
    m_buffer.clear();
    m_searchFrom = 0;
    m_inNal = false;
    return nals;
}

QByteArray unescapedRbsp(const QByteArray &nal)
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

QByteArray escapedRbsp(const QByteArray &rbsp)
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

QByteArray trimmedNal(QByteArray nal)
{
    // A NAL unit never ends in a zero byte: those are the next start code's or trailing zeros.
    while (!nal.isEmpty() && nal.endsWith('\0'))
        nal.chop(1);
    return nal;
}

QList<QByteArray> avcConfigurationUnits(const uint8_t *data, int size)
{
    QList<QByteArray> units;
    if (avcLengthSize(data, size) == 0)
        return units;
    // Version 1, profile, compatibility, level, length size, then the counted parameter sets.
    int at = 5;
    for (int list = 0; list < 2 && at < size; ++list) {
        int count = list == 0 ? data[at] & 0x1f : data[at];
        ++at;
        for (; count > 0 && at + 2 <= size; --count) {
            const int length = (data[at] << 8) | data[at + 1];
            at += 2;
            if (length > size - at)
                return units;
            units << QByteArray(reinterpret_cast<const char *>(data + at), length);
            at += length;
        }
    }
    return units;
}
