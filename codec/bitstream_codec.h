#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// What a slice's first header fields tell the stream edits.
struct SliceStart
{
    bool firstOfPicture = false; // the picture's first slice
    int kind = 0;                // 0 P, 1 B, 2 I (SP and SI slices count as P and I)
    bool reference = false;      // other pictures may refer to it
    qint64 idrPicId = -1;        // the key frame's id where the codec has one (H.264 IDR), else -1
};

// A key frame as the cut plans around it: the pictures stored after it and shown before it (open
// GOPs), and how many of them refer to pictures before the key frame. mkvmerge splits in decoding
// order, so a piece from the key frame holds all its leading pictures; it can show only those that
// need nothing before it.
struct KeyFrame
{
    int frame = 0;   // display index
    int leading = 0; // pictures stored after it and shown before it
    // Of the leading pictures, those that only a stream holding the group before can show (H.264: all
    // of an open-GOP key frame's; HEVC: the RASL pictures, not the RADL ones).
    int needingGroupBefore = 0;
};

// The parameter sets of a stream as a decoder holds them (the last of each id), so that the slices
// that refer to them can be read.
class ParameterSetTable
{
public:
    virtual ~ParameterSetTable() = default;
    // Takes a parameter set (other units are left alone); false when it cannot be read.
    virtual bool add(const QByteArray &nal) = 0;
    // The first fields of a slice; none when it or the sets it refers to cannot be read.
    virtual std::optional<SliceStart> sliceStart(const QByteArray &nal) const = 0;
};

// The rules of one video codec's NAL units that the cut's stream edits and checks depend on: H.264
// now, HEVC (two-byte headers; VPS, SPS, PPS; IDR, CRA and BLA key frames; RASL and RADL leading
// pictures) next. Callers take a codec and never look at NAL types themselves.
class BitstreamCodec
{
public:
    enum class UnitClass
    {
        ParameterSet,
        KeyFrameSlice, // a slice of a picture that starts a coded video sequence (IDR; HEVC: IDR, CRA, BLA)
        LeadingSlice,  // a slice of a picture shown before the key frame it follows (HEVC: RASL, RADL)
        Slice,         // any other coded slice
        Sei,
        AccessUnitDelimiter,
        EndOfSequence,
        Other
    };

    // How a piece's first key frame was made the start of a coded video sequence of its own.
    enum class SequenceStart
    {
        Rewritten,
        AlreadyStarts, // it starts one already: nothing to do
        Unsupported,   // left as it was; the reason says why
        Failed         // the file could not be read or written; the reason says why
    };

    virtual ~BitstreamCodec() = default;

    virtual UnitClass classOf(const uint8_t *nal, int size) const = 0;
    UnitClass classOf(const QByteArray &nal) const
    {
        return classOf(reinterpret_cast<const uint8_t *>(nal.constData()), nal.size());
    }
    bool isSlice(const QByteArray &nal) const;
    bool isSlice(const uint8_t *nal, int size) const;
    // Where a parameter set goes in front of a key frame among the codec's kinds (H.264: SPS 0, PPS 1;
    // HEVC: VPS 0, SPS 1, PPS 2); -1 for other units.
    virtual int parameterSetKind(const QByteArray &nal) const = 0;
    virtual int parameterSetKinds() const = 0;
    // True for the first slice of a picture.
    virtual bool startsPicture(const QByteArray &nal) const = 0;
    // True when nal begins a new access unit after one that already holds a slice.
    virtual bool beginsAccessUnit(const QByteArray &nal) const = 0;
    // True for a unit that marks its access unit a key frame: a key-frame slice, or what stands for one
    // (H.264: an SEI with a recovery point, as the key frames of open GOPs carry).
    virtual bool marksKeyFrame(const QByteArray &nal) const = 0;
    // False for a slice of a picture nothing refers to.
    virtual bool isReference(const uint8_t *nal, int size) const = 0;

    virtual QByteArray accessUnitDelimiter() const = 0;
    virtual QByteArray endOfSequence() const = 0;

    // The codec private data of a Matroska track: the length size of the NAL units in its packets (0
    // when the data is not the codec's configuration record) and the parameter sets it holds.
    virtual int lengthSize(const uint8_t *privateData, int size) const = 0;
    virtual QList<QByteArray> configurationUnits(const uint8_t *privateData, int size) const = 0;

    // A parameter set changed so that a stream whose pieces dropped reference pictures still decodes
    // (H.264: gaps in frame_num allowed); unchanged where the codec needs nothing, or it cannot be read.
    virtual QByteArray allowingDroppedReferences(const QByteArray &nal) const { return nal; }

    virtual std::unique_ptr<ParameterSetTable> newParameterSetTable() const = 0;

    // The key frames (display indices, ascending) with the count of pictures stored after each and
    // shown before it, as the container's frame list tells them, and which of those the codec's
    // rules let a piece that starts at the key frame show. A key frame without a count has none.
    virtual QList<KeyFrame> keyFrames(const QList<int> &frames, const QList<int> &leading) const = 0;

    // Makes the first key frame of the raw (Annex B) piece at path start a coded video sequence of its
    // own, so that a decoder that continued the previous piece's sequence does not order its pictures
    // against the earlier ones and drop some (H.264: an open-GOP I picture becomes an IDR picture;
    // HEVC: a CRA picture would become a BLA picture). The file is rewritten in place, or left as it
    // was; pictures: how many pictures got new headers.
    virtual SequenceStart makeSequenceStart(const QString &path, int *pictures, QString *reason) const = 0;
};
