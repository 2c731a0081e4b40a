#include "cutting/parameter_set_repeater.h"

#include "cutting/nal_splitter.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>

namespace {

using NalType = NalSplitter::NalType;

const QByteArray s_startCode("\x00\x00\x00\x01", 4);

int typeOf(const QByteArray &nal)
{
    return NalSplitter::typeOf(nal);
}

bool isSlice(int type)
{
    return NalSplitter::isSlice(type);
}

} // namespace

bool ParameterSetRepeater::process(const QString &path, int *inserted, QString *error)
{
    return rewriteRawStream(
        path, [](QIODevice &out) { return ParameterSetRepeater(out); },
        [inserted](const ParameterSetRepeater &repeater) { *inserted = repeater.inserted(); }, error);
}

void ParameterSetRepeater::add(const QByteArray &nal)
{
    const int type = typeOf(nal);
    // A new access unit starts with a delimiter, parameter sets or SEI after a picture, or
    // with the first slice of the next picture.
    const bool newUnit = m_sawSlice && NalSplitter::beginsAccessUnit(nal);
    if (newUnit)
        finish();
    if (type == NalType::Sps)
        m_sps = nal;
    else if (type == NalType::Pps)
        m_pps = nal;
    if (isSlice(type))
        m_sawSlice = true;
    m_unit << nal;
}

// Writes the collected access unit, with the parameter sets put in front of a key frame that has none.
void ParameterSetRepeater::finish()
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

void ParameterSetRepeater::write(const QByteArray &nal)
{
    m_failed = m_failed || m_out.write(s_startCode) != s_startCode.size() || m_out.write(nal) != nal.size();
}
