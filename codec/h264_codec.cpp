#include "codec/h264_codec.h"

#include "codec/h264_syntax.h"
#include "codec/nal_walker.h"

bool BitstreamCodec::isSlice(const uint8_t *nal, int size) const
{
    const UnitClass unit = classOf(nal, size);
    return unit == UnitClass::KeyFrameSlice || unit == UnitClass::LeadingSlice || unit == UnitClass::Slice;
}

bool BitstreamCodec::isSlice(const QByteArray &nal) const
{
    return isSlice(reinterpret_cast<const uint8_t *>(nal.constData()), nal.size());
}

namespace {

class H264Table : public ParameterSetTable
{
public:
    bool add(const QByteArray &nal) override { return m_sets.add(nal); }

    std::optional<SliceStart> sliceStart(const QByteArray &nal) const override
    {
        H264SliceHeader header;
        if (!m_sets.readSlice(nal, H264SliceHeader::Part::IdrPicId, &header))
            return std::nullopt;
        SliceStart start;
        start.firstOfPicture = header.firstMb == 0;
        const int kind = header.kind();
        start.kind = kind == 3 ? 0 : kind == 4 ? 2 : kind;
        start.reference = header.refIdc != 0;
        start.idrPicId = header.idrPicId;
        return start;
    }

private:
    H264ParameterSets m_sets;
};

} // namespace

const H264Codec &H264Codec::instance()
{
    static const H264Codec codec;
    return codec;
}

int H264Codec::typeOf(const QByteArray &nal)
{
    return typeOf(reinterpret_cast<const uint8_t *>(nal.constData()), nal.size());
}

BitstreamCodec::UnitClass H264Codec::classOf(const uint8_t *nal, int size) const
{
    switch (typeOf(nal, size)) {
    case IdrSlice:
        return UnitClass::KeyFrameSlice;
    case 1:
    case 2:
    case 3:
    case 4:
        return UnitClass::Slice;
    case Sei:
        return UnitClass::Sei;
    case Sps:
    case Pps:
        return UnitClass::ParameterSet;
    case AccessUnitDelimiter:
        return UnitClass::AccessUnitDelimiter;
    case EndOfSequence:
        return UnitClass::EndOfSequence;
    default:
        return UnitClass::Other;
    }
}

int H264Codec::parameterSetKind(const QByteArray &nal) const
{
    const int type = typeOf(nal);
    return type == Sps ? 0 : type == Pps ? 1 : -1;
}

bool H264Codec::startsPicture(const QByteArray &nal) const
{
    // first_mb_in_slice is the first Exp-Golomb value of the slice header: 0 is the single bit 1.
    return nal.size() > 1 && (static_cast<unsigned char>(nal.at(1)) & 0x80);
}

bool H264Codec::beginsAccessUnit(const QByteArray &nal) const
{
    const int type = typeOf(nal);
    return type == AccessUnitDelimiter || type == Sps || type == Pps || type == Sei ||
           (isSlice(nal) && startsPicture(nal));
}

bool H264Codec::marksKeyFrame(const QByteArray &nal) const
{
    // Key frames of open GOPs are I pictures with a recovery point, not IDR pictures.
    return typeOf(nal) == IdrSlice || hasRecoveryPoint(nal);
}

bool H264Codec::isReference(const uint8_t *nal, int size) const
{
    return size > 0 && (nal[0] & 0x60) != 0;
}

QByteArray H264Codec::accessUnitDelimiter() const
{
    // primary_pic_type 7 (any slice type) and the trailing bits.
    return QByteArray("\x09\xf0", 2);
}

QByteArray H264Codec::endOfSequence() const
{
    return QByteArray(1, char(EndOfSequence));
}

int H264Codec::lengthSize(const uint8_t *privateData, int size) const
{
    return avcLengthSize(privateData, size);
}

QList<QByteArray> H264Codec::configurationUnits(const uint8_t *privateData, int size) const
{
    return avcConfigurationUnits(privateData, size);
}

bool H264Codec::hasRecoveryPoint(const QByteArray &nal)
{
    if (typeOf(nal) != Sei)
        return false;
    const QByteArray rbsp = unescapedRbsp(nal.mid(1));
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

// Dropped reference pictures leave a gap in frame_num, which a decoder otherwise takes for lost data
// (FFmpeg then drops the pictures after a seek to the key frame).
QByteArray H264Codec::allowingDroppedReferences(const QByteArray &nal) const
{
    if (typeOf(nal) != Sps)
        return nal;
    const QByteArray rbsp = unescapedRbsp(nal);
    H264Sps fields;
    if (!H264ParameterSets::readSps(nal, &fields) || fields.gapsAllowedBit >= rbsp.size() * 8)
        return nal;
    const qint64 flagAt = fields.gapsAllowedBit;
    QByteArray edited = rbsp;
    const int byte = int(flagAt / 8);
    edited[byte] = char(static_cast<unsigned char>(edited.at(byte)) | (0x80 >> (flagAt % 8)));
    return escapedRbsp(edited);
}

std::unique_ptr<ParameterSetTable> H264Codec::newParameterSetTable() const
{
    return std::make_unique<H264Table>();
}

QList<KeyFrame> H264Codec::keyFrames(const QList<int> &frames, const QList<int> &leading) const
{
    // An open-GOP key frame is an I picture with a recovery point: nothing marks a leading picture as
    // decodable without the pictures before it, so none is taken for one.
    QList<KeyFrame> keys;
    for (int i = 0; i < frames.size(); ++i) {
        const int count = qMax(0, leading.value(i));
        keys << KeyFrame{frames.at(i), count, count};
    }
    return keys;
}
