/*
 * Parses H.264 sequence and picture parameter sets into their syntax elements and keeps the last
 * set of each id in two hashes. Each entry point unescapes the NAL unit into its RBSP, wraps it in
 * a BitReader and a Recorder, and walks the syntax tables; the Recorder throws ParseError on the
 * first short read, overlong code or out-of-range value, and the entry point turns that into false
 * plus the message. A set is stored as soon as the part that slices depend on has been read, so a
 * damaged VUI or PPS tail still leaves it usable. Picture parameter sets look up the stored SPS
 * for their chroma format, so adding the SPS first matters.
 */
#include "codec/h264_syntax.h"

#include "codec/h264_syntax_p.h"
#include "codec/nal_walker.h"

using namespace H264SyntaxPrivate;

namespace {

// Builds an element name with its index, e.g. indexed("delta_scale", 3) gives "delta_scale[3]".
QByteArray indexed(const char *name, int index)
{
    return QByteArray(name) + '[' + QByteArray::number(index) + ']';
}

// Only these profiles code chroma_format_idc, bit depths and scaling matrices; for the rest the
// SPS keeps the struct defaults of 4:2:0 and 8 bits.
bool hasChromaFormat(quint32 profileIdc)
{
    switch (profileIdc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

// The one-byte NAL header, recorded as three elements; its type is not checked here.
void header(Recorder &r)
{
    r.u("forbidden_zero_bit", 1);
    r.u("nal_ref_idc", 2);
    r.u("nal_unit_type", 5);
}

// The deltas are read and recorded but the list itself is not kept. A computed scale of 0 ends the
// list early, since the remaining entries repeat the last one.
void scalingList(Recorder &r, int size)
{
    int scale = 8;
    for (int i = 0; i < size; ++i) {
        const qint32 delta = r.se(indexed("delta_scale", i));
        if (delta < -128 || delta > 127)
            throw ParseError("delta_scale is out of range");
        // Adding 256 keeps the sum non-negative before the modulo: scale 8 with delta -20 gives
        // 244, and delta -8 gives 0, which stops the loop after one element.
        scale = (scale + delta + 256) % 256;
        if (scale == 0)
            break;
    }
}

void hrd(Recorder &r)
{
    // The cap of 31 limits the loop below to 32 entries.
    const quint32 count = r.ue("cpb_cnt_minus1", 31);
    r.u("bit_rate_scale", 4);
    r.u("cpb_size_scale", 4);
    for (quint32 i = 0; i <= count; ++i) {
        r.ue(indexed("bit_rate_value_minus1", int(i)));
        r.ue(indexed("cpb_size_value_minus1", int(i)));
        r.u(indexed("cbr_flag", int(i)), 1);
    }
    r.u("initial_cpb_removal_delay_length_minus1", 5);
    r.u("cpb_removal_delay_length_minus1", 5);
    r.u("dpb_output_delay_length_minus1", 5);
    r.u("time_offset_length", 5);
}

// Only skips and records the VUI; nothing read here is stored. Each bounded ue() throws when a
// value passes its cap.
void vui(Recorder &r)
{
    if (r.flag("aspect_ratio_info_present_flag")) {
        if (r.u("aspect_ratio_idc", 8) == 255) {
            r.u("sar_width", 16);
            r.u("sar_height", 16);
        }
    }
    if (r.flag("overscan_info_present_flag"))
        r.u("overscan_appropriate_flag", 1);
    if (r.flag("video_signal_type_present_flag")) {
        r.u("video_format", 3);
        r.u("video_full_range_flag", 1);
        if (r.flag("colour_description_present_flag")) {
            r.u("colour_primaries", 8);
            r.u("transfer_characteristics", 8);
            r.u("matrix_coefficients", 8);
        }
    }
    if (r.flag("chroma_loc_info_present_flag")) {
        r.ue("chroma_sample_loc_type_top_field", 5);
        r.ue("chroma_sample_loc_type_bottom_field", 5);
    }
    if (r.flag("timing_info_present_flag")) {
        r.u("num_units_in_tick", 32);
        r.u("time_scale", 32);
        r.u("fixed_frame_rate_flag", 1);
    }
    // Both flags are needed before low_delay_hrd_flag, which is present when either set of HRD
    // parameters is.
    const bool nalHrd = r.flag("nal_hrd_parameters_present_flag");
    if (nalHrd)
        hrd(r);
    const bool vclHrd = r.flag("vcl_hrd_parameters_present_flag");
    if (vclHrd)
        hrd(r);
    if (nalHrd || vclHrd)
        r.u("low_delay_hrd_flag", 1);
    r.u("pic_struct_present_flag", 1);
    if (r.flag("bitstream_restriction_flag")) {
        r.u("motion_vectors_over_pic_boundaries_flag", 1);
        r.ue("max_bytes_per_pic_denom", 16);
        r.ue("max_bits_per_mb_denom", 16);
        r.ue("log2_max_mv_length_horizontal", 15);
        r.ue("log2_max_mv_length_vertical", 15);
        r.ue("num_reorder_frames", 16);
        r.ue("max_dec_frame_buffering", 16);
    }
}

// Through vui_parameters_present_flag; the reader then stands after it. Throws on a fault.
H264Sps spsFields(Recorder &r)
{
    H264Sps sps;
    header(r);
    sps.profileIdc = int(r.u("profile_idc", 8));
    for (int i = 0; i < 6; ++i)
        r.u("constraint_set" + QByteArray::number(i) + "_flag", 1);
    r.u("reserved_zero_2bits", 2);
    sps.levelIdc = int(r.u("level_idc", 8));
    sps.id = int(r.ue("seq_parameter_set_id", 31));
    // Other profiles skip straight to the frame-number fields.
    if (hasChromaFormat(quint32(sps.profileIdc))) {
        sps.chromaFormatIdc = int(r.ue("chroma_format_idc", 3));
        if (sps.chromaFormatIdc == 3)
            sps.separateColourPlane = r.flag("separate_colour_plane_flag");
        sps.bitDepthLuma = 8 + int(r.ue("bit_depth_luma_minus8", 6));
        r.ue("bit_depth_chroma_minus8", 6);
        sps.transformBypass = r.flag("qpprime_y_zero_transform_bypass_flag");
        if (r.flag("seq_scaling_matrix_present_flag")) {
            // Lists 0 to 5 are 4x4 (16 coefficients) and the rest 8x8 (64); 4:4:4 adds four 8x8
            // lists for the chroma planes.
            const int lists = sps.chromaFormatIdc != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                if (r.flag(indexed("seq_scaling_list_present_flag", i)))
                    scalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    // With separate colour planes each plane is coded as monochrome, so ChromaArrayType is 0;
    // otherwise it equals chroma_format_idc.
    sps.chromaArrayType = sps.separateColourPlane ? 0 : sps.chromaFormatIdc;
    // The cap of 12 keeps log2MaxFrameNum between 4 and 16.
    sps.log2MaxFrameNum = int(r.ue("log2_max_frame_num_minus4", 12)) + 4;
    sps.pocType = int(r.ue("pic_order_cnt_type", 2));
    if (sps.pocType == 0) {
        sps.log2MaxPocLsb = int(r.ue("log2_max_pic_order_cnt_lsb_minus4", 12)) + 4;
    } else if (sps.pocType == 1) {
        sps.deltaPicOrderAlwaysZero = r.flag("delta_pic_order_always_zero_flag");
        r.se("offset_for_non_ref_pic");
        r.se("offset_for_top_to_bottom_field");
        // At most 255 offsets are read.
        const quint32 cycle = r.ue("num_ref_frames_in_pic_order_cnt_cycle", 255);
        for (quint32 i = 0; i < cycle; ++i)
            r.se(indexed("offset_for_ref_frame", int(i)));
    }
    sps.refFrames = int(r.ue("num_ref_frames", 16));
    // The bit position of the flag in the unescaped RBSP, header byte included, so the flag can be
    // found there again later.
    sps.gapsAllowedBit = r.reader.position();
    r.u("gaps_in_frame_num_allowed_flag", 1);
    sps.widthMbs = int(r.ue("pic_width_in_mbs_minus1")) + 1;
    sps.heightMapUnits = int(r.ue("pic_height_in_map_units_minus1")) + 1;
    sps.frameMbsOnly = r.flag("frame_mbs_only_flag");
    if (!sps.frameMbsOnly)
        sps.mbaff = r.flag("mb_adaptive_frame_field_flag");
    r.u("direct_8x8_inference_flag", 1);
    if (r.flag("frame_cropping_flag")) {
        r.ue("frame_crop_left_offset");
        r.ue("frame_crop_right_offset");
        r.ue("frame_crop_top_offset");
        r.ue("frame_crop_bottom_offset");
    }
    // The position just before vui_parameters_present_flag; the caller reads that flag next.
    sps.vuiBit = r.reader.position();
    return sps;
}

} // namespace

bool H264ParameterSets::readSps(const QByteArray &nal, H264Sps *sps)
{
    // No field list is given, so nothing is recorded. The VUI flag is read under an empty name,
    // which is not recorded, so an RBSP that ends before it fails, but the VUI itself is never
    // parsed.
    BitReader reader(unescapedRbsp(nal));
    Recorder r{reader, nullptr};
    try {
        *sps = spsFields(r);
        r.u(QByteArray(), 1); // vui_parameters_present_flag
    } catch (const ParseError &) {
        return false;
    }
    return true;
}

bool H264ParameterSets::readPps(const QByteArray &nal, H264Pps *pps)
{
    // A fresh set holds no SPS, so the PPS is read as if its SPS were 4:2:0. m_pps ends with at
    // most one entry, and it is there whenever the part before the optional tail was read, even
    // when the tail failed.
    H264ParameterSets sets;
    sets.addPps(nal);
    if (sets.m_pps.isEmpty())
        return false;
    *pps = *sets.m_pps.cbegin();
    return true;
}

bool H264ParameterSets::addSps(const QByteArray &nal, QString *error, SyntaxFields *fields)
{
    BitReader reader(unescapedRbsp(nal));
    Recorder r{reader, fields};
    try {
        // A set with the same id replaces the earlier one.
        const H264Sps sps = spsFields(r);
        // This flag is read before storing, so a set cut off before it is not kept.
        const bool vuiPresent = r.flag("vui_parameters_present_flag");
        // What slices need is known from here on, even when the VUI turns out damaged.
        m_sps.insert(sps.id, sps);
        if (vuiPresent)
            vui(r);
    } catch (const ParseError &fault) {
        setError(error, fault);
        return false;
    }
    return true;
}

bool H264ParameterSets::addPps(const QByteArray &nal, QString *error, SyntaxFields *fields)
{
    BitReader reader(unescapedRbsp(nal));
    Recorder r{reader, fields};
    try {
        header(r);
        H264Pps pps;
        pps.id = int(r.ue("pic_parameter_set_id", 255));
        pps.spsId = int(r.ue("seq_parameter_set_id", 31));
        // Without a stored SPS, 4:2:0 is assumed; this only changes how many scaling lists the
        // tail has.
        const H264Sps *sps = this->sps(pps.spsId);
        const int chromaFormatIdc = sps ? sps->chromaFormatIdc : 1;
        pps.cabac = r.flag("entropy_coding_mode_flag");
        pps.bottomFieldPicOrder = r.flag("bottom_field_pic_order_in_frame_present_flag");
        const quint32 sliceGroups = r.ue("num_slice_groups_minus1", 7);
        pps.sliceGroups = int(sliceGroups) + 1;
        if (sliceGroups > 0) {
            const quint32 mapType = r.ue("slice_group_map_type", 6);
            if (mapType == 0) {
                // Map type 0 has a run length for every group, type 2 a rectangle for every group
                // except the last.
                for (quint32 i = 0; i <= sliceGroups; ++i)
                    r.ue(indexed("run_length_minus1", int(i)));
            } else if (mapType == 2) {
                for (quint32 i = 0; i < sliceGroups; ++i) {
                    r.ue(indexed("top_left", int(i)));
                    r.ue(indexed("bottom_right", int(i)));
                }
            } else if (mapType >= 3 && mapType <= 5) {
                r.u("slice_group_change_direction_flag", 1);
                r.ue("slice_group_change_rate_minus1");
            } else if (mapType == 6) {
                const quint32 units = r.ue("pic_size_in_map_units_minus1");
                // The smallest bit count that holds every group id: with three groups (sliceGroups
                // 2) 1 and 2 are below 3, so bits ends at 2.
                int bits = 0;
                while ((1u << bits) < sliceGroups + 1)
                    ++bits;
                for (quint32 i = 0; i <= units; ++i)
                    r.u(indexed("slice_group_id", int(i)), bits);
            }
        }
        pps.refIdxL0 = int(r.ue("num_ref_idx_l0_default_active_minus1", 31)) + 1;
        pps.refIdxL1 = int(r.ue("num_ref_idx_l1_default_active_minus1", 31)) + 1;
        pps.weightedPred = r.flag("weighted_pred_flag");
        pps.weightedBipred = int(r.u("weighted_bipred_idc", 2));
        // pic_init_qp_minus26 of -4 gives 22.
        pps.picInitQp = 26 + r.se("pic_init_qp_minus26");
        r.se("pic_init_qs_minus26");
        r.se("chroma_qp_index_offset");
        pps.deblockingControl = r.flag("deblocking_filter_control_present_flag");
        r.u("constrained_intra_pred_flag", 1);
        pps.redundantPicCount = r.flag("redundant_pic_cnt_present_flag");
        // Stored before the optional tail, so a damaged tail still leaves the set for slices while
        // the call returns false.
        m_pps.insert(pps.id, pps);
        // A PPS that ends here has no tail and is whole.
        if (!reader.moreRbspData())
            return true;
        const quint32 transform8x8 = r.u("transform_8x8_mode_flag", 1);
        if (r.flag("pic_scaling_matrix_present_flag")) {
            // Six 4x4 lists, plus with transform_8x8_mode_flag two 8x8 lists, or six for 4:4:4: 8
            // lists for 4:2:0 with the flag set.
            const quint32 lists = 6 + (chromaFormatIdc != 3 ? 2 : 6) * transform8x8;
            for (quint32 i = 0; i < lists; ++i) {
                if (r.flag(indexed("pic_scaling_list_present_flag", int(i))))
                    scalingList(r, i < 6 ? 16 : 64);
            }
        }
        r.se("second_chroma_qp_index_offset");
    } catch (const ParseError &fault) {
        setError(error, fault);
        return false;
    }
    return true;
}

bool H264ParameterSets::add(const QByteArray &nal, QString *error)
{
    // The type is in the low five bits of the header byte; an empty unit counts as type 0 and is
    // passed over as true.
    const int type = nal.isEmpty() ? 0 : static_cast<unsigned char>(nal.at(0)) & 0x1f;
    if (type == 7)
        return addSps(nal, error);
    if (type == 8)
        return addPps(nal, error);
    return true;
}

// The pointer refers into the hash, so a later addSps may invalidate it.
const H264Sps *H264ParameterSets::sps(int id) const
{
    const auto found = m_sps.constFind(id);
    return found == m_sps.cend() ? nullptr : &*found;
}

const H264Pps *H264ParameterSets::pps(int id) const
{
    const auto found = m_pps.constFind(id);
    return found == m_pps.cend() ? nullptr : &*found;
}
