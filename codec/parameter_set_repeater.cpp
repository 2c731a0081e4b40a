#include "codec/parameter_set_repeater.h"

#include "codec/h264_codec.h"
#include "codec/nal_walker.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>

namespace {

const QByteArray s_startCode("\x00\x00\x00\x01", 4);

} // namespace

bool ParameterSetRepeater::process(const QString &path, int *inserted, QString *error)
{
    return process(H264Codec::instance(), path, inserted, error);
}

bool ParameterSetRepeater::process(const BitstreamCodec &codec, const QString &path, int *inserted,
                                   QString *error)
{
    return rewriteRawStream(
        path, [&codec](QIODevice &out) { return ParameterSetRepeater(codec, out); },
        [inserted](const ParameterSetRepeater &repeater) { *inserted = repeater.inserted(); }, error);
}

ParameterSetRepeater::ParameterSetRepeater(QIODevice &out) : ParameterSetRepeater(H264Codec::instance(), out)
{
}

ParameterSetRepeater::ParameterSetRepeater(const BitstreamCodec &codec, QIODevice &out)
    : m_codec(&codec), m_out(&out), m_sets(codec.parameterSetKinds())
{
}

void ParameterSetRepeater::add(const QByteArray &nal)
{
    // A new access unit starts with a delimiter, parameter sets or SEI after a picture, or
    // with the first slice of the next picture.
    const bool newUnit = m_sawSlice && m_codec->beginsAccessUnit(nal);
    if (newUnit)
        finish();
    const int kind = m_codec->parameterSetKind(nal);
    if (kind >= 0 && kind < m_sets.size())
        m_sets[kind] = nal;
    if (m_codec->isSlice(nal))
        m_sawSlice = true;
    m_unit << nal;
}

// Writes the collected access unit, with the parameter sets put in front of a key frame that has none.
void ParameterSetRepeater::finish()
{
    QVector<bool> has(m_sets.size(), false);
    bool key = false;
    for (const QByteArray &nal : qAsConst(m_unit)) {
        const int kind = m_codec->parameterSetKind(nal);
        if (kind >= 0 && kind < has.size())
            has[kind] = true;
        key = key || m_codec->marksKeyFrame(nal);
    }
    const bool known =
        std::none_of(m_sets.cbegin(), m_sets.cend(), [](const QByteArray &set) { return set.isEmpty(); });
    const bool insert = key && has.contains(false) && known;
    bool inserted = false;
    for (const QByteArray &nal : qAsConst(m_unit)) {
        // After a delimiter, before everything else of the unit.
        if (insert && !inserted && m_codec->classOf(nal) != BitstreamCodec::UnitClass::AccessUnitDelimiter) {
            for (const QByteArray &set : qAsConst(m_sets))
                write(set);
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
    m_failed = m_failed || m_out->write(s_startCode) != s_startCode.size() || m_out->write(nal) != nal.size();
}
