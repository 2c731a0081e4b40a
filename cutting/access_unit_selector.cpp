#include "cutting/access_unit_selector.h"

#include "cutting/nal_splitter.h"
#include "cutting/rbsp_reader.h"

#include <QIODevice>

namespace {

const QByteArray s_startCode("\x00\x00\x00\x01", 4);

// The sequence parameter set with gaps_in_frame_num_value_allowed_flag set: dropped reference
// pictures leave a gap in frame_num, which a decoder otherwise takes for lost data (FFmpeg then
// drops the pictures after a seek to the key frame). The set as it was when it cannot be read.
QByteArray allowingFrameNumGaps(const QByteArray &sps)
{
    const QByteArray rbsp = NalSplitter::unescaped(sps);
    RbspReader r(rbsp);
    r.u(8); // NAL header
    const quint32 profile = r.u(8);
    r.u(16); // constraint flags, level
    r.ue();  // seq_parameter_set_id
    static const QList<quint32> s_highProfiles{100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (s_highProfiles.contains(profile)) {
        const quint32 chromaFormat = r.ue();
        if (chromaFormat == 3)
            r.u(1);
        r.ue();
        r.ue();
        r.u(1);
        if (r.u(1)) {
            for (int i = 0; i < (chromaFormat == 3 ? 12 : 8); ++i) {
                if (!r.u(1))
                    continue;
                int last = 8;
                int next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
                    next = (last + r.se() + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    r.ue(); // log2_max_frame_num_minus4
    const quint32 pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.u(1);
        r.se();
        r.se();
        const quint32 cycle = r.ue();
        for (quint32 i = 0; i < cycle && r.ok(); ++i)
            r.se();
    }
    r.ue(); // max_num_ref_frames
    const qint64 flagAt = r.position();
    if (!r.ok() || flagAt >= rbsp.size() * 8)
        return sps;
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
        if (m_leavesGaps && NalSplitter::typeOf(nal) == NalSplitter::Sps) {
            write(allowingFrameNumGaps(nal));
            return;
        }
        write(nal);
    }

    void finish() {}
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
