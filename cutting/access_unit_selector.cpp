#include "cutting/access_unit_selector.h"

#include "cutting/nal_splitter.h"
#include "cutting/sequence_parameter_set.h"

#include <QIODevice>

namespace {

const QByteArray s_startCode("\x00\x00\x00\x01", 4);

// The sequence parameter set with gaps_in_frame_num_value_allowed_flag set: dropped reference
// pictures leave a gap in frame_num, which a decoder otherwise takes for lost data (FFmpeg then
// drops the pictures after a seek to the key frame). The set as it was when it cannot be read.
QByteArray allowingFrameNumGaps(const QByteArray &sps)
{
    const QByteArray rbsp = NalSplitter::unescaped(sps);
    SequenceParameterSet fields;
    if (!SequenceParameterSet::parse(rbsp, &fields) || fields.gapsAllowedBit >= rbsp.size() * 8)
        return sps;
    const qint64 flagAt = fields.gapsAllowedBit;
    QByteArray edited = rbsp;
    const int byte = int(flagAt / 8);
    edited[byte] = char(static_cast<unsigned char>(edited.at(byte)) | (0x80 >> (flagAt % 8)));
    return NalSplitter::escaped(edited);
}

// Counts access units as the NAL units arrive and writes those of the kept ones.
class UnitFilter
{
public:
    UnitFilter(QIODevice &out, const FrameRanges &keep)
        : m_out(out), m_keep(keep),
          m_leavesGaps(!keep.isEmpty() && (keep.first().start > 0 || keep.size() > 1))
    {
    }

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
        if (NalSplitter::isSlice(NalSplitter::typeOf(nal)) && NalSplitter::startsPicture(nal))
            ++m_keptPictures;
        if (m_leavesGaps && NalSplitter::typeOf(nal) == NalSplitter::Sps) {
            write(allowingFrameNumGaps(nal));
            return;
        }
        write(nal);
    }

    // mkvmerge reads a raw stream only once a NAL unit follows its first picture: a lone picture
    // ends its sequence, a unit mkvmerge drops from the frame.
    void finish()
    {
        if (m_keptPictures == 1)
            write(QByteArray(1, char(NalSplitter::EndOfSequence)));
    }
    int units() const { return m_unit + (m_sawSlice ? 1 : 0); }
    bool failed() const { return m_failed; }

private:
    void write(const QByteArray &nal)
    {
        m_failed =
            m_failed || m_out.write(s_startCode) != s_startCode.size() || m_out.write(nal) != nal.size();
    }

    bool kept(int unit)
    {
        while (m_range < m_keep.size() && m_keep.at(m_range).end <= unit)
            ++m_range;
        return m_range < m_keep.size() && m_keep.at(m_range).contains(unit);
    }

    QIODevice &m_out;
    const FrameRanges &m_keep;
    int m_unit = 0;
    int m_range = 0;
    int m_keptPictures = 0;
    bool m_leavesGaps;
    bool m_sawSlice = false;
    bool m_failed = false;
};

} // namespace

bool AccessUnitSelector::select(const QString &path, const FrameRanges &keep, int *units, QString *error)
{
    return rewriteRawStream(
        path, [&keep](QIODevice &out) { return UnitFilter(out, keep); },
        [units](const UnitFilter &filter) { *units = filter.units(); }, error);
}
