/*
 * Decodes H.264 SPS, PPS and slice headers from escaped NAL units, appending each syntax element
 * to the caller's list through Recorder as it is read, so the list shows how far parsing got when
 * an exception ends it. parseSps and parsePps keep the few values a slice header needs in m_sps
 * and m_pps under their ids, and a later set with the same id replaces the earlier one.
 * parseSliceHeader looks both up, so a slice parses only after the PPS it names and that PPS's SPS
 * have been parsed; it skips most elements unrecorded.
 */
#include "parameter_sets.h"

#include "bit_reader.h"

#include <stdexcept>

namespace {

std::string indexed(const char *name, size_t index)
{
    return std::string(name) + '[' + std::to_string(index) + ']';
}

// Profiles whose SPS carries chroma_format_idc, bit depths and the sequence scaling matrix; for
// all others chroma_format_idc keeps the default of 1.
bool hasChromaFormat(uint32_t profileIdc)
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

// Reads and records one element.
struct Recorder
{
    BitReader &reader;
    Fields &fields;

    uint32_t u(const std::string &name, int bits)
    {
        const uint32_t value = reader.u(bits);
        fields.emplace_back(name, value);
        return value;
    }
    // The value is recorded before the range check, so an out-of-range element still appears in
    // fields when the error is thrown.
    uint32_t ue(const std::string &name, uint32_t maximum = UINT32_MAX)
    {
        const uint32_t value = reader.ue();
        fields.emplace_back(name, value);
        if (value > maximum)
            throw std::runtime_error(name + " is out of range (" + std::to_string(value) + ")");
        return value;
    }
    int32_t se(const std::string &name)
    {
        const int32_t value = reader.se();
        fields.emplace_back(name, value);
        return value;
    }
};

} // namespace

void ParameterSetParser::header(BitReader &reader, Fields &fields)
{
    Recorder r{reader, fields};
    r.u("forbidden_zero_bit", 1);
    r.u("nal_ref_idc", 2);
    r.u("nal_unit_type", 5);
}

// Reads one scaling list only to move the reader past it; each delta is recorded, the resulting
// scale values are not kept.
void ParameterSetParser::scalingList(BitReader &reader, int size, Fields &fields)
{
    Recorder r{reader, fields};
    int scale = 8;
    for (int i = 0; i < size; ++i) {
        const int32_t delta = r.se(indexed("delta_scale", i));
        if (delta < -128 || delta > 127)
            throw std::runtime_error("delta_scale is out of range");
        // Scales wrap modulo 256: scale 8 with delta -8 gives 0, which means no further deltas are
        // coded for this list, so the loop stops there.
        scale = (scale + delta + 256) % 256;
        if (scale == 0)
            break;
    }
}

void ParameterSetParser::hrd(BitReader &reader, Fields &fields)
{
    Recorder r{reader, fields};
    // At most 32 CPB entries follow, each recorded under indexed names.
    const uint32_t count = r.ue("cpb_cnt_minus1", 31);
    r.u("bit_rate_scale", 4);
    r.u("cpb_size_scale", 4);
    for (uint32_t i = 0; i <= count; ++i) {
        r.ue(indexed("bit_rate_value_minus1", i));
        r.ue(indexed("cpb_size_value_minus1", i));
        r.u(indexed("cbr_flag", i), 1);
    }
    r.u("initial_cpb_removal_delay_length_minus1", 5);
    r.u("cpb_removal_delay_length_minus1", 5);
    r.u("dpb_output_delay_length_minus1", 5);
    r.u("time_offset_length", 5);
}

void ParameterSetParser::vui(BitReader &reader, Fields &fields)
{
    Recorder r{reader, fields};
    if (r.u("aspect_ratio_info_present_flag", 1)) {
        // An aspect_ratio_idc of 255 is the extended form that carries sar_width and sar_height
        // explicitly.
        if (r.u("aspect_ratio_idc", 8) == 255) {
            r.u("sar_width", 16);
            r.u("sar_height", 16);
        }
    }
    if (r.u("overscan_info_present_flag", 1))
        r.u("overscan_appropriate_flag", 1);
    if (r.u("video_signal_type_present_flag", 1)) {
        r.u("video_format", 3);
        r.u("video_full_range_flag", 1);
        if (r.u("colour_description_present_flag", 1)) {
            r.u("colour_primaries", 8);
            r.u("transfer_characteristics", 8);
            r.u("matrix_coefficients", 8);
        }
    }
    if (r.u("chroma_loc_info_present_flag", 1)) {
        r.ue("chroma_sample_loc_type_top_field", 5);
        r.ue("chroma_sample_loc_type_bottom_field", 5);
    }
    if (r.u("timing_info_present_flag", 1)) {
        r.u("num_units_in_tick", 32);
        r.u("time_scale", 32);
        r.u("fixed_frame_rate_flag", 1);
    }
    // NAL and VCL HRD parameters share one layout; low_delay_hrd_flag follows only when at least
    // one of them was present.
    const bool nalHrd = r.u("nal_hrd_parameters_present_flag", 1);
    if (nalHrd)
        hrd(reader, fields);
    const bool vclHrd = r.u("vcl_hrd_parameters_present_flag", 1);
    if (vclHrd)
        hrd(reader, fields);
    if (nalHrd || vclHrd)
        r.u("low_delay_hrd_flag", 1);
    r.u("pic_struct_present_flag", 1);
    if (r.u("bitstream_restriction_flag", 1)) {
        r.u("motion_vectors_over_pic_boundaries_flag", 1);
        r.ue("max_bytes_per_pic_denom", 16);
        r.ue("max_bits_per_mb_denom", 16);
        r.ue("log2_max_mv_length_horizontal", 15);
        r.ue("log2_max_mv_length_vertical", 15);
        r.ue("num_reorder_frames", 16);
        r.ue("max_dec_frame_buffering", 16);
    }
}

void ParameterSetParser::parseSps(const std::vector<uint8_t> &nal, Fields &fields)
{
    // The reader works on an unescaped copy, so emulation-prevention bytes never shift field
    // positions.
    BitReader reader(BitReader::unescape(nal.data(), nal.size()));
    Recorder r{reader, fields};
    header(reader, fields);

    const uint32_t profileIdc = r.u("profile_idc", 8);
    for (int i = 0; i < 6; ++i)
        r.u("constraint_set" + std::to_string(i) + "_flag", 1);
    r.u("reserved_zero_2bits", 2);
    r.u("level_idc", 8);
    const uint32_t id = r.ue("seq_parameter_set_id", 31);

    SpsInfo info;
    // For other profiles chromaFormatIdc stays 1 and separateColourPlane false, the SpsInfo
    // defaults.
    if (hasChromaFormat(profileIdc)) {
        info.chromaFormatIdc = r.ue("chroma_format_idc", 3);
        if (info.chromaFormatIdc == 3)
            info.separateColourPlane = r.u("separate_colour_plane_flag", 1);
        r.ue("bit_depth_luma_minus8", 6);
        r.ue("bit_depth_chroma_minus8", 6);
        r.u("qpprime_y_zero_transform_bypass_flag", 1);
        if (r.u("seq_scaling_matrix_present_flag", 1)) {
            // Lists 0 to 5 are 4x4 (16 coefficients) and the rest 8x8 (64); 4:4:4 adds four more
            // 8x8 lists, 12 in all.
            const int lists = info.chromaFormatIdc != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                if (r.u(indexed("seq_scaling_list_present_flag", i), 1))
                    scalingList(reader, i < 6 ? 16 : 64, fields);
            }
        }
    }
    // Kept as the bit width of frame_num in slice headers: a coded 0 gives 4 bits, the maximum 12
    // gives 16.
    info.log2MaxFrameNum = r.ue("log2_max_frame_num_minus4", 12) + 4;
    const uint32_t pocType = r.ue("pic_order_cnt_type", 2);
    info.pocType = pocType;
    // Only types 0 and 1 carry further fields here; type 2 carries none.
    if (pocType == 0) {
        info.log2MaxPocLsb = r.ue("log2_max_pic_order_cnt_lsb_minus4", 12) + 4;
    } else if (pocType == 1) {
        info.deltaPicOrderAlwaysZero = r.u("delta_pic_order_always_zero_flag", 1);
        r.se("offset_for_non_ref_pic");
        r.se("offset_for_top_to_bottom_field");
        const uint32_t cycle = r.ue("num_ref_frames_in_pic_order_cnt_cycle", 255);
        for (uint32_t i = 0; i < cycle; ++i)
            r.se(indexed("offset_for_ref_frame", i));
    }
    r.ue("num_ref_frames", 16);
    r.u("gaps_in_frame_num_allowed_flag", 1);
    r.ue("pic_width_in_mbs_minus1");
    r.ue("pic_height_in_map_units_minus1");
    // When false, slice headers carry field_pic_flag and the SPS carries
    // mb_adaptive_frame_field_flag.
    info.frameMbsOnly = r.u("frame_mbs_only_flag", 1);
    // What slices need is known from here on, even when the VUI turns out damaged.
    m_sps[id] = info;
    if (!info.frameMbsOnly)
        r.u("mb_adaptive_frame_field_flag", 1);
    r.u("direct_8x8_inference_flag", 1);
    if (r.u("frame_cropping_flag", 1)) {
        r.ue("frame_crop_left_offset");
        r.ue("frame_crop_right_offset");
        r.ue("frame_crop_top_offset");
        r.ue("frame_crop_bottom_offset");
    }
    if (r.u("vui_parameters_present_flag", 1))
        vui(reader, fields);
}

void ParameterSetParser::parsePps(const std::vector<uint8_t> &nal, Fields &fields)
{
    BitReader reader(BitReader::unescape(nal.data(), nal.size()));
    Recorder r{reader, fields};
    header(reader, fields);

    // A repeated id replaces the PPS stored under it.
    const uint32_t id = r.ue("pic_parameter_set_id", 255);
    const uint32_t spsId = r.ue("seq_parameter_set_id", 31);
    const auto sps = m_sps.find(spsId);
    // A PPS naming an SPS not yet seen is still parsed with chroma format 1 assumed, which only
    // changes how many scaling lists the optional tail holds.
    const uint32_t chromaFormatIdc = sps == m_sps.end() ? 1 : sps->second.chromaFormatIdc;

    PpsInfo info;
    info.spsId = spsId;
    info.entropyCoding = r.u("entropy_coding_mode_flag", 1);
    info.bottomFieldPicOrder = r.u("bottom_field_pic_order_in_frame_present_flag", 1);
    // Up to 8 slice groups; which map fields follow depends on slice_group_map_type, and type 1
    // reads nothing more.
    const uint32_t sliceGroups = r.ue("num_slice_groups_minus1", 7);
    if (sliceGroups > 0) {
        const uint32_t mapType = r.ue("slice_group_map_type", 6);
        if (mapType == 0) {
            // Type 0 has one run length for each of the num_slice_groups_minus1 + 1 groups, type 2
            // one rectangle for every group but the last.
            for (uint32_t i = 0; i <= sliceGroups; ++i)
                r.ue(indexed("run_length_minus1", i));
        } else if (mapType == 2) {
            for (uint32_t i = 0; i < sliceGroups; ++i) {
                r.ue(indexed("top_left", i));
                r.ue(indexed("bottom_right", i));
            }
        } else if (mapType >= 3 && mapType <= 5) {
            r.u("slice_group_change_direction_flag", 1);
            r.ue("slice_group_change_rate_minus1");
        } else if (mapType == 6) {
            const uint32_t units = r.ue("pic_size_in_map_units_minus1");
            // slice_group_id is Ceil(Log2(groups)) bits wide: sliceGroups 2 (three groups) gives 2
            // bits, sliceGroups 1 gives 1 bit.
            int bits = 0;
            while ((1u << bits) < sliceGroups + 1)
                ++bits;
            for (uint32_t i = 0; i <= units; ++i)
                r.u(indexed("slice_group_id", i), bits);
        }
    }
    info.refIdxL0 = r.ue("num_ref_idx_l0_default_active_minus1", 31);
    info.refIdxL1 = r.ue("num_ref_idx_l1_default_active_minus1", 31);
    info.weightedPred = r.u("weighted_pred_flag", 1);
    info.weightedBipred = r.u("weighted_bipred_idc", 2);
    // The base that each slice's slice_qp_delta is added to.
    info.picInitQp = 26 + r.se("pic_init_qp_minus26");
    r.se("pic_init_qs_minus26");
    r.se("chroma_qp_index_offset");
    r.u("deblocking_filter_control_present_flag", 1);
    r.u("constrained_intra_pred_flag", 1);
    info.redundantPicCnt = r.u("redundant_pic_cnt_present_flag", 1);
    // Stored before the optional tail, so slices can use this PPS even when the tail turns out
    // damaged.
    m_pps[id] = info;
    // The remaining fields exist only when RBSP data remains before the stop bit; otherwise
    // parsing ends here.
    if (!reader.moreRbspData())
        return;
    const uint32_t transform8x8 = r.u("transform_8x8_mode_flag", 1);
    if (r.u("pic_scaling_matrix_present_flag", 1)) {
        // Six 4x4 lists, plus 8x8 lists only with transform_8x8_mode_flag: two, or six for 4:4:4,
        // giving 6, 8 or 12 lists.
        const uint32_t lists = 6 + (chromaFormatIdc != 3 ? 2 : 6) * transform8x8;
        for (uint32_t i = 0; i < lists; ++i) {
            if (r.u(indexed("pic_scaling_list_present_flag", i), 1))
                scalingList(reader, i < 6 ? 16 : 64, fields);
        }
    }
    r.se("second_chroma_qp_index_offset");
}

void ParameterSetParser::parseSliceHeader(const std::vector<uint8_t> &nal, Fields &fields) const
{
    BitReader reader(BitReader::unescape(nal.data(), nal.size()));
    Recorder r{reader, fields};
    // The NAL header is read unrecorded; only nal_ref_idc and whether nal_unit_type is 5, an IDR
    // slice, matter later.
    reader.u(1);
    const uint32_t nalRefIdc = reader.u(2);
    const bool idr = reader.u(5) == 5;

    r.ue("first_mb_in_slice");
    // Types 5 to 9 mean the same as 0 to 4, so 7 becomes 2, while the recorded value stays raw; 0
    // and 3 (P, SP) use list 0, 1 (B) both lists, 2 and 4 none.
    const uint32_t sliceType = r.ue("slice_type", 9) % 5;
    const bool p = sliceType == 0 || sliceType == 3;
    const bool b = sliceType == 1;
    // pic_parameter_set_id is only used for the lookup and is not recorded.
    const uint32_t ppsId = reader.ue();
    const auto pps = m_pps.find(ppsId);
    if (pps == m_pps.end())
        throw std::runtime_error("a slice refers to a missing picture parameter set");
    const auto sps = m_sps.find(pps->second.spsId);
    if (sps == m_sps.end())
        throw std::runtime_error("a slice refers to a missing sequence parameter set");
    const SpsInfo &s = sps->second;
    const PpsInfo &q = pps->second;

    // colour_plane_id, then frame_num, whose width comes from the SPS.
    if (s.separateColourPlane)
        reader.u(2);
    reader.u(static_cast<int>(s.log2MaxFrameNum));
    bool field = false;
    // field_pic_flag, then bottom_field_flag only for a field picture.
    if (!s.frameMbsOnly) {
        field = reader.flag();
        if (field)
            reader.u(1);
    }
    // idr_pic_id is present only in IDR slices.
    if (idr)
        reader.ue();
    // Type 0 holds pic_order_cnt_lsb and, for frames, delta_pic_order_cnt_bottom; type 1 holds one
    // or two delta_pic_order_cnt values unless they are always zero.
    if (s.pocType == 0) {
        reader.u(static_cast<int>(s.log2MaxPocLsb));
        if (q.bottomFieldPicOrder && !field)
            reader.se();
    } else if (s.pocType == 1 && !s.deltaPicOrderAlwaysZero) {
        reader.se();
        if (q.bottomFieldPicOrder && !field)
            reader.se();
    }
    if (q.redundantPicCnt)
        reader.ue();
    if (b)
        reader.u(1); // direct_spatial_mv_pred_flag
    // Active reference counts start from the PPS defaults and are replaced when
    // num_ref_idx_active_override_flag is set; they size the weight table below.
    uint32_t refs[2] = {q.refIdxL0, q.refIdxL1};
    if ((p || b) && reader.flag()) {
        refs[0] = reader.ue();
        if (b)
            refs[1] = reader.ue();
        if (refs[0] > 31 || refs[1] > 31)
            throw std::runtime_error("num_ref_idx_active_minus1 is out of range");
    }
    // ref_pic_list_modification
    for (int list = 0; list < (b ? 2 : p ? 1 : 0); ++list) {
        // Entries run until an idc of 3; each other accepted idc is followed by one number.
        if (!reader.flag())
            continue;
        for (int i = 0;; ++i) {
            const uint32_t idc = reader.ue();
            if (idc == 3)
                break;
            // Stopping after 65 entries bounds the loop on a damaged stream.
            if (idc > 5 || i > 64)
                throw std::runtime_error("a damaged reference list modification");
            reader.ue();
        }
    }
    // pred_weight_table exists for P and SP with weighted_pred_flag and for B with
    // weighted_bipred_idc 1; chroma weights are absent for monochrome or separate colour planes.
    if ((q.weightedPred && p) || (q.weightedBipred == 1 && b)) {
        const bool chroma = !s.separateColourPlane && s.chromaFormatIdc != 0;
        reader.ue();
        if (chroma)
            reader.ue();
        for (int list = 0; list < (b ? 2 : 1); ++list) {
            // One entry per active reference, refs[list] + 1 in all; a flagged luma entry holds
            // weight and offset, a flagged chroma entry two of each.
            for (uint32_t i = 0; i <= refs[list]; ++i) {
                if (reader.flag()) {
                    reader.se();
                    reader.se();
                }
                if (chroma && reader.flag()) {
                    for (int j = 0; j < 4; ++j)
                        reader.se();
                }
            }
        }
    }
    // dec_ref_pic_marking exists only for reference pictures: IDR slices hold two flags, others an
    // optional list of operations ended by 0.
    if (nalRefIdc != 0) {
        if (idr) {
            reader.u(2);
        } else if (reader.flag()) {
            for (int i = 0;; ++i) {
                const uint32_t operation = reader.ue();
                if (operation == 0)
                    break;
                if (operation > 6 || i > 64)
                    throw std::runtime_error("a damaged reference picture marking");
                // Operations 1 and 3 take a picture number difference, 2 a long-term picture
                // number, 3 and 6 a long-term frame index, 4 a maximum index.
                if (operation == 1 || operation == 3)
                    reader.ue();
                if (operation == 2)
                    reader.ue();
                if (operation == 3 || operation == 6)
                    reader.ue();
                if (operation == 4)
                    reader.ue();
            }
        }
    }
    if (q.entropyCoding && sliceType != 2 && sliceType != 4)
        reader.ue(); // cabac_init_idc
    // A PPS base of 26 with slice_qp_delta -4 gives 22; results outside -12..51 are rejected.
    const int32_t qp = q.picInitQp + reader.se();
    if (qp < -12 || qp > 51)
        throw std::runtime_error("slice_qp is out of range");
    // Appended directly because it is derived rather than read as one element.
    fields.emplace_back("slice_qp", qp);
}
