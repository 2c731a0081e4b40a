#pragma once

#include "codec/bitstream_codec.h"

// H.264's NAL units: one-byte headers, IDR key frames, open-GOP key frames marked by a recovery point.
class H264Codec : public BitstreamCodec
{
public:
    enum NalType
    {
        NonIdrSlice = 1,
        IdrSlice = 5,
        Sei = 6,
        Sps = 7,
        Pps = 8,
        AccessUnitDelimiter = 9,
        EndOfSequence = 10
    };

    // The one instance.
    static const H264Codec &instance();

    static int typeOf(const QByteArray &nal);
    static int typeOf(const uint8_t *nal, int size) { return size > 0 ? nal[0] & 0x1f : -1; }
    // True for an SEI unit with a recovery point message.
    static bool hasRecoveryPoint(const QByteArray &nal);

    UnitClass classOf(const uint8_t *nal, int size) const override;
    using BitstreamCodec::classOf;
    int parameterSetKind(const QByteArray &nal) const override;
    int parameterSetKinds() const override { return 2; }
    bool startsPicture(const QByteArray &nal) const override;
    bool beginsAccessUnit(const QByteArray &nal) const override;
    bool marksKeyFrame(const QByteArray &nal) const override;
    bool isReference(const uint8_t *nal, int size) const override;
    QByteArray accessUnitDelimiter() const override;
    QByteArray endOfSequence() const override;
    int lengthSize(const uint8_t *privateData, int size) const override;
    QList<QByteArray> configurationUnits(const uint8_t *privateData, int size) const override;
    QByteArray allowingDroppedReferences(const QByteArray &nal) const override;
    std::unique_ptr<ParameterSetTable> newParameterSetTable() const override;
    QList<KeyFrame> keyFrames(const QList<int> &frames, const QList<int> &leading) const override;
    // Only slice headers change: the key frame gets frame_num 0 and picture order count 0, the
    // pictures after it up to the next IDR picture get theirs shifted to match (closing the gap that
    // dropped leading pictures left), and the references they name by number are renamed; memory
    // management operations that name pictures the piece no longer holds are left out. Slice data is
    // copied bit for bit. (h264_sequence_start.cpp)
    SequenceStart makeSequenceStart(const QString &path, int *pictures, QString *reason) const override;
};
