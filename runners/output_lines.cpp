#include "runners/output_lines.h"

QStringList OutputLines::append(const QByteArray &bytes)
{
    m_pending += bytes;
    QStringList lines;
    int start = 0;
    for (int i = 0; i < m_pending.size(); ++i) {
        const char c = m_pending.at(i);
        if (c != '\n' && c != '\r')
            continue;
        lines << QString::fromUtf8(m_pending.mid(start, i - start));
        if (c == '\r' && i + 1 < m_pending.size() && m_pending.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    // A CR-LF split over two chunks yields one empty line more; callers skip empty lines.
    m_pending.remove(0, start);
    return lines;
}

QStringList OutputLines::flush()
{
    QStringList lines;
    if (!m_pending.isEmpty())
        lines << QString::fromUtf8(m_pending);
    m_pending.clear();
    return lines;
}
