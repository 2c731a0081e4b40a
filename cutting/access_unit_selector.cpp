#include "cutting/access_unit_selector.h"

#include "cutting/nal_splitter.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

namespace {

const QByteArray s_startCode("\x00\x00\x00\x01", 4);
constexpr qint64 s_blockSize = 4 << 20;

QString tr(const char *text)
{
    return QCoreApplication::translate("AccessUnitSelector", text);
}

// Counts access units as the NAL units arrive and writes those of the kept ones.
class UnitFilter
{
public:
    UnitFilter(QSaveFile &out, const FrameRanges &keep) : m_out(out), m_keep(keep) {}

    void add(const QByteArray &nal)
    {
        if (m_sawSlice && NalSplitter::beginsAccessUnit(nal)) {
            ++m_unit;
            m_sawSlice = false;
        }
        if (NalSplitter::isSlice(NalSplitter::typeOf(nal)))
            m_sawSlice = true;
        if (!kept(m_unit))
            return;
        m_failed =
            m_failed || m_out.write(s_startCode) != s_startCode.size() || m_out.write(nal) != nal.size();
    }

    int units() const { return m_unit + (m_sawSlice ? 1 : 0); }
    bool failed() const { return m_failed; }

private:
    bool kept(int unit)
    {
        while (m_range < m_keep.size() && m_keep.at(m_range).end <= unit)
            ++m_range;
        return m_range < m_keep.size() && m_keep.at(m_range).contains(unit);
    }

    QSaveFile &m_out;
    const FrameRanges &m_keep;
    int m_unit = 0;
    int m_range = 0;
    bool m_sawSlice = false;
    bool m_failed = false;
};

} // namespace

bool AccessUnitSelector::select(const QString &path, const FrameRanges &keep, int *units, QString *error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = tr("Couldn't read %1: %2").arg(path, in.errorString());
        return false;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = tr("Couldn't write %1: %2").arg(path, out.errorString());
        return false;
    }
    NalSplitter splitter;
    UnitFilter filter(out, keep);
    while (!in.atEnd()) {
        const QByteArray block = in.read(s_blockSize);
        if (block.isEmpty()) {
            *error = tr("Couldn't read %1: %2").arg(path, in.errorString());
            return false;
        }
        for (const QByteArray &nal : splitter.append(block))
            filter.add(nal);
    }
    for (const QByteArray &nal : splitter.finish())
        filter.add(nal);
    if (filter.failed() || !out.commit()) {
        *error = tr("Couldn't write %1: %2").arg(path, out.errorString());
        return false;
    }
    *units = filter.units();
    return true;
}
