#include "cutting/access_unit_selector.h"

#include "codec/bitstream_codec.h"
#include "codec/h264_codec.h"
#include "codec/nal_walker.h"

#include <QIODevice>

namespace {

const QByteArray s_startCode("\x00\x00\x00\x01", 4);

// Counts access units as the NAL units arrive and writes those of the kept ones.
class UnitFilter
{
public:
    UnitFilter(const BitstreamCodec &codec, QIODevice &out, const FrameRanges &keep)
        : m_codec(codec), m_out(out), m_keep(keep),
          m_leavesGaps(!keep.isEmpty() && (keep.first().start > 0 || keep.size() > 1))
    {
    }

    void add(const QByteArray &nal)
    {
        if (m_sawSlice && m_codec.beginsAccessUnit(nal)) {
            ++m_unit;
            m_sawSlice = false;
        }
        const bool slice = m_codec.isSlice(nal);
        if (slice)
            m_sawSlice = true;
        if (!kept(m_unit))
            return;
        if (slice && m_codec.startsPicture(nal))
            ++m_keptPictures;
        // Dropped reference pictures must not read as lost data.
        if (m_leavesGaps && m_codec.parameterSetKind(nal) >= 0) {
            write(m_codec.allowingDroppedReferences(nal));
            return;
        }
        write(nal);
    }

    // mkvmerge reads a raw stream only once a NAL unit follows its first picture: a lone picture
    // ends its sequence, a unit mkvmerge drops from the frame.
    void finish()
    {
        if (m_keptPictures == 1)
            write(m_codec.endOfSequence());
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

    const BitstreamCodec &m_codec;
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
        path, [&keep](QIODevice &out) { return UnitFilter(H264Codec::instance(), out, keep); },
        [units](const UnitFilter &filter) { *units = filter.units(); }, error);
}
