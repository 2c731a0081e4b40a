#pragma once

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QString>
#include <QVector>

// Name and value of one syntax element, in stream order. Names follow the H.264 syntax tables (as
// FFmpeg's trace_headers prints them), except that the reference and reorder counts keep their short
// names num_ref_frames and num_reorder_frames.
using SyntaxField = QPair<QByteArray, qint64>;
using SyntaxFields = QVector<SyntaxField>;

// What slice headers, stream edits and the re-encode need of a sequence parameter set.
struct H264Sps
{
    int id = 0;
    int profileIdc = 0;
    int levelIdc = 0;
    int chromaFormatIdc = 1;
    int chromaArrayType = 1;
    bool separateColourPlane = false;
    int bitDepthLuma = 8;
    bool transformBypass = false;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
    bool deltaPicOrderAlwaysZero = false;
    int refFrames = 0;
    int widthMbs = 0;
    int heightMapUnits = 0;
    bool frameMbsOnly = true;
    bool mbaff = false;
    qint64 gapsAllowedBit = -1; // where gaps_in_frame_num_value_allowed_flag lies in the RBSP
    // Where vui_parameters_present_flag lies: the fields before it shape the decoded pictures, the
    // video usability information after it (timing, display, buffering) does not.
    qint64 vuiBit = -1;
};

// The fields of a picture parameter set that slice headers depend on.
struct H264Pps
{
    int id = 0;
    int spsId = 0;
    bool cabac = false;
    bool bottomFieldPicOrder = false;
    int sliceGroups = 1;
    int refIdxL0 = 1; // num_ref_idx_l0_default_active_minus1 + 1
    int refIdxL1 = 1;
    bool weightedPred = false;
    int weightedBipred = 0;
    int picInitQp = 26;
    bool deblockingControl = false;
    bool redundantPicCount = false;
};

// The start of a coded slice (types 1 to 5), as far as it was asked for.
struct H264SliceHeader
{
    // How far to read: the picture parameter set's id, idr_pic_id (after frame_num and the field
    // flags), or through slice_qp_delta (which needs every field before it).
    enum class Part
    {
        PpsId,
        IdrPicId,
        Quantizer
    };

    int nalType = 0;
    int refIdc = 0;
    quint32 firstMb = 0;
    quint32 sliceType = 0; // as coded, 0 to 9
    quint32 ppsId = 0;
    quint32 frameNum = 0;
    bool fieldPic = false;
    bool bottomField = false;
    qint64 idrPicId = -1; // -1 unless an IDR slice
    int qp = 0;           // slice_qp: pic_init_qp + slice_qp_delta

    int kind() const { return int(sliceType % 5); } // 0 P, 1 B, 2 I, 3 SP, 4 SI
};

// Reads H.264 sequence and picture parameter sets into their syntax elements and keeps the last set
// of each id, so that the slices that refer to them can be read. Each call reads one NAL unit without
// start code, header byte first, still escaped; with fields, it records every element read, also those
// read before an error.
class H264ParameterSets
{
public:
    // False, with the reason, when the set cannot be read whole. A set whose part before the video
    // usability information (or the optional tail of a PPS) was read is kept all the same.
    bool addSps(const QByteArray &nal, QString *error = nullptr, SyntaxFields *fields = nullptr);
    bool addPps(const QByteArray &nal, QString *error = nullptr, SyntaxFields *fields = nullptr);
    // Either, by the NAL type; true for other units, which it leaves alone.
    bool add(const QByteArray &nal, QString *error = nullptr);

    const H264Sps *sps(int id) const;
    const H264Pps *pps(int id) const;
    // False, with the reason, when the slice or the sets it refers to cannot be read up to part;
    // fields: first_mb_in_slice, slice_type, and slice_qp when read through Part::Quantizer.
    bool readSlice(const QByteArray &nal, H264SliceHeader::Part part, H264SliceHeader *header,
                   QString *error = nullptr, SyntaxFields *fields = nullptr) const;

    // One sequence parameter set on its own (nal still escaped), as far as it describes the pictures.
    static bool readSps(const QByteArray &nal, H264Sps *sps);
    // One picture parameter set on its own, as far as slices depend on it.
    static bool readPps(const QByteArray &nal, H264Pps *pps);

private:
    QHash<int, H264Sps> m_sps;
    QHash<int, H264Pps> m_pps;
};
