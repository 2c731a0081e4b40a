/*
 * Parses an H.264 slice header against the table's parameter sets and stops at the part the caller
 * asks for. PpsId returns after the PPS id and IdrPicId after idr_pic_id; Quantizer reads on
 * through slice_qp_delta and checks the QP range. Only a short prefix of the unit is unescaped: 64
 * bytes, or 4096 for Quantizer. Fields read through r are recorded into fields, and those read
 * through quiet are not. Any ParseError becomes an error message and false, and *header is written
 * only on success.
 */
#include "codec/h264_syntax.h"

#include "codec/h264_syntax_p.h"
#include "codec/nal_walker.h"

using namespace H264SyntaxPrivate;

namespace {

// The longest slice header read: one with the largest weight tables and list changes stays well below.
constexpr int s_sliceHeaderBytes = 4096;
// The ids and idr_pic_id lie in a slice's first bytes.
constexpr int s_sliceIdBytes = 64;

} // namespace

bool H264ParameterSets::readSlice(const QByteArray &nal, H264SliceHeader::Part part, H264SliceHeader *header,
                                  QString *error, SyntaxFields *fields) const
{
    using Part = H264SliceHeader::Part;
    BitReader reader(unescapedRbsp(nal.left(part == Part::Quantizer ? s_sliceHeaderBytes : s_sliceIdBytes)));
    Recorder r{reader, fields};
    Recorder quiet{reader, nullptr};
    H264SliceHeader h;
    try {
        // forbidden_zero_bit is skipped.
        quiet.u(QByteArray(), 1);
        h.refIdc = int(quiet.u(QByteArray(), 2));
        h.nalType = int(quiet.u(QByteArray(), 5));
        const bool idr = h.nalType == 5;
        h.firstMb = r.ue("first_mb_in_slice");
        h.sliceType = r.ue("slice_type", 9);
        h.ppsId = quiet.ue(QByteArray());
        if (part == Part::PpsId) {
            *header = h;
            return true;
        }
        // Parts past PpsId need the PPS and its SPS, since the header layout depends on their
        // flags.
        const H264Pps *pps = this->pps(int(h.ppsId));
        if (!pps)
            throw ParseError("a slice refers to a missing picture parameter set");
        const H264Sps *sps = this->sps(pps->spsId);
        if (!sps)
            throw ParseError("a slice refers to a missing sequence parameter set");
        const H264Sps &s = *sps;
        const H264Pps &q = *pps;
        const int kind = h.kind();
        const bool p = kind == 0 || kind == 3;
        const bool b = kind == 1;

        if (s.separateColourPlane)
            quiet.u(QByteArray(), 2);
        h.frameNum = quiet.u(QByteArray(), s.log2MaxFrameNum);
        if (!s.frameMbsOnly) {
            h.fieldPic = quiet.flag(QByteArray());
            if (h.fieldPic)
                h.bottomField = quiet.flag(QByteArray());
        }
        if (idr)
            h.idrPicId = quiet.ue(QByteArray());
        if (part == Part::IdrPicId) {
            *header = h;
            return true;
        }
        if (s.pocType == 0) {
            quiet.u(QByteArray(), s.log2MaxPocLsb);
            if (q.bottomFieldPicOrder && !h.fieldPic)
                quiet.se(QByteArray());
        } else if (s.pocType == 1 && !s.deltaPicOrderAlwaysZero) {
            quiet.se(QByteArray());
            if (q.bottomFieldPicOrder && !h.fieldPic)
                quiet.se(QByteArray());
        }
        if (q.redundantPicCount)
            quiet.ue(QByteArray());
        if (b)
            quiet.u(QByteArray(), 1); // direct_spatial_mv_pred_flag
        // Minus1 counts from the PPS, replaced below when the slice overrides them.
        quint32 refs[2] = {quint32(q.refIdxL0 - 1), quint32(q.refIdxL1 - 1)};
        if ((p || b) && quiet.flag(QByteArray())) {
            refs[0] = quiet.ue(QByteArray());
            if (b)
                refs[1] = quiet.ue(QByteArray());
            if (refs[0] > 31 || refs[1] > 31)
                throw ParseError("num_ref_idx_active_minus1 is out of range");
        }
        // ref_pic_list_modification
        for (int list = 0; list < (b ? 2 : p ? 1 : 0); ++list) {
            if (!quiet.flag(QByteArray()))
                continue;
            for (int i = 0;; ++i) {
                const quint32 idc = quiet.ue(QByteArray());
                if (idc == 3)
                    break;
                // Bounds the loop on damaged input: idc above 5 or more than 65 operations fail.
                if (idc > 5 || i > 64)
                    throw ParseError("a damaged reference list modification");
                quiet.ue(QByteArray());
            }
        }
        if ((q.weightedPred && p) || (q.weightedBipred == 1 && b)) {
            const bool chroma = s.chromaArrayType != 0;
            quiet.ue(QByteArray());
            if (chroma)
                quiet.ue(QByteArray());
            for (int list = 0; list < (b ? 2 : 1); ++list) {
                // i <= minus1 walks each active reference once.
                for (quint32 i = 0; i <= refs[list]; ++i) {
                    if (quiet.flag(QByteArray())) {
                        quiet.se(QByteArray());
                        quiet.se(QByteArray());
                    }
                    if (chroma && quiet.flag(QByteArray())) {
                        for (int j = 0; j < 4; ++j)
                            quiet.se(QByteArray());
                    }
                }
            }
        }
        if (h.refIdc != 0) {
            if (idr) {
                // IDR marking is two flags: no_output_of_prior_pics_flag and
                // long_term_reference_flag.
                quiet.u(QByteArray(), 2);
            } else if (quiet.flag(QByteArray())) {
                for (int i = 0;; ++i) {
                    const quint32 operation = quiet.ue(QByteArray());
                    if (operation == 0)
                        break;
                    if (operation > 6 || i > 64)
                        throw ParseError("a damaged reference picture marking");
                    // Operations 1 and 3 carry difference_of_pic_nums_minus1, 2 carries
                    // long_term_pic_num, 3 and 6 carry long_term_frame_idx, and 4 carries
                    // max_long_term_frame_idx_plus1.
                    if (operation == 1 || operation == 3)
                        quiet.ue(QByteArray());
                    if (operation == 2)
                        quiet.ue(QByteArray());
                    if (operation == 3 || operation == 6)
                        quiet.ue(QByteArray());
                    if (operation == 4)
                        quiet.ue(QByteArray());
                }
            }
        }
        if (q.cabac && kind != 2 && kind != 4)
            quiet.ue(QByteArray()); // cabac_init_idc
        // For example, picInitQp 26 and a delta of -4 give 22; anything outside -12 to 51 is
        // rejected.
        h.qp = q.picInitQp + quiet.se(QByteArray());
        if (h.qp < -12 || h.qp > 51)
            throw ParseError("slice_qp is out of range");
        r.record("slice_qp", h.qp);
    } catch (const ParseError &fault) {
        setError(error, fault);
        return false;
    }
    *header = h;
    return true;
}
