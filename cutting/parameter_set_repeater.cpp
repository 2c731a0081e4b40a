#include "cutting/parameter_set_repeater.h"

#include "cutting/nal_splitter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSaveFile>

namespace {

using NalType = NalSplitter::NalType;

const QByteArray s_startCode("\x00\x00\x00\x01", 4);
constexpr qint64 s_blockSize = 4 << 20;

int typeOf(const QByteArray &nal)
{
    return NalSplitter::typeOf(nal);
}

bool isSlice(int type)
{
    return NalSplitter::isSlice(type);
}

// Collects one access unit's NAL units and writes it, with the parameter sets put in front of an
// IDR picture that has none.
class Rewriter
{
public:
    explicit Rewriter(QSaveFile &out) : m_out(out) {}

    void add(const QByteArray &nal)
    {
        const int type = typeOf(nal);
        // A new access unit starts with a delimiter, parameter sets or SEI after a picture, or
        // with the first slice of the next picture.
        const bool newUnit = m_sawSlice && NalSplitter::beginsAccessUnit(nal);
        if (newUnit)
            flush();
        if (type == NalType::Sps)
            m_sps = nal;
        else if (type == NalType::Pps)
            m_pps = nal;
        if (isSlice(type))
            m_sawSlice = true;
        m_unit << nal;
    }

    void flush()
    {
        bool hasSps = false;
        bool hasPps = false;
        bool idr = false;
        for (const QByteArray &nal : qAsConst(m_unit)) {
            hasSps = hasSps || typeOf(nal) == NalType::Sps;
            hasPps = hasPps || typeOf(nal) == NalType::Pps;
            // Key frames of open GOPs are I pictures with a recovery point, not IDR pictures.
            idr = idr || typeOf(nal) == NalType::IdrSlice || NalSplitter::hasRecoveryPoint(nal);
        }
        const bool insert = idr && !(hasSps && hasPps) && !m_sps.isEmpty() && !m_pps.isEmpty();
        bool inserted = false;
        for (const QByteArray &nal : qAsConst(m_unit)) {
            // After a delimiter, before everything else of the unit.
            if (insert && !inserted && typeOf(nal) != NalType::AccessUnitDelimiter) {
                write(m_sps);
                write(m_pps);
                inserted = true;
                ++m_inserted;
            }
            write(nal);
        }
        m_unit.clear();
        m_sawSlice = false;
    }

    int inserted() const { return m_inserted; }
    bool failed() const { return m_failed; }

private:
    void write(const QByteArray &nal)
    {
        m_failed =
            m_failed || m_out.write(s_startCode) != s_startCode.size() || m_out.write(nal) != nal.size();
    }

    QSaveFile &m_out;
    QList<QByteArray> m_unit;
    QByteArray m_sps;
    QByteArray m_pps;
    bool m_sawSlice = false;
    bool m_failed = false;
    int m_inserted = 0;
};

QString tr(const char *text)
{
    return QCoreApplication::translate("ParameterSetRepeater", text);
}

} // namespace

bool ParameterSetRepeater::process(const QString &path, int *inserted, QString *error)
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
    Rewriter rewriter(out);
    while (!in.atEnd()) {
        const QByteArray block = in.read(s_blockSize);
        if (block.isEmpty()) {
            *error = tr("Couldn't read %1: %2").arg(path, in.errorString());
            return false;
        }
        for (const QByteArray &nal : splitter.append(block))
            rewriter.add(nal);
    }
    for (const QByteArray &nal : splitter.finish())
        rewriter.add(nal);
    rewriter.flush();
    if (rewriter.failed() || !out.commit()) {
        *error = tr("Couldn't write %1: %2").arg(path, out.errorString());
        return false;
    }
    *inserted = rewriter.inserted();
    return true;
}
