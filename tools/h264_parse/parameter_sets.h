#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class BitReader;

// Field name and value of one syntax element, in stream order.
using Field = std::pair<std::string, int64_t>;
using Fields = std::vector<Field>;

// Decodes sequence and picture parameter sets into their syntax elements. Names follow the
// H.264 syntax tables (as FFmpeg's trace_headers prints them), except that the reference and
// reorder counts keep their short names num_ref_frames and num_reorder_frames.
class ParameterSetParser
{
public:
    // nal: one NAL unit without start code, header byte first, still escaped. Fields parsed
    // before an error stay in fields; the error is thrown as std::runtime_error.
    void parseSps(const std::vector<uint8_t> &nal, Fields &fields);
    void parsePps(const std::vector<uint8_t> &nal, Fields &fields);
    // The start of a coded slice (types 1 and 5) up to slice_qp_delta, which needs the parameter
    // sets it refers to; records slice_type and the slice's quantizer as slice_qp.
    void parseSliceHeader(const std::vector<uint8_t> &nal, Fields &fields) const;

private:
    struct SpsInfo
    {
        uint32_t chromaFormatIdc = 1;
        bool separateColourPlane = false;
        uint32_t log2MaxFrameNum = 4;
        bool frameMbsOnly = true;
        uint32_t pocType = 0;
        uint32_t log2MaxPocLsb = 4;
        bool deltaPicOrderAlwaysZero = false;
    };
    struct PpsInfo
    {
        uint32_t spsId = 0;
        bool entropyCoding = false;
        bool bottomFieldPicOrder = false;
        bool redundantPicCnt = false;
        bool weightedPred = false;
        uint32_t weightedBipred = 0;
        uint32_t refIdxL0 = 0; // num_ref_idx_l0_default_active_minus1
        uint32_t refIdxL1 = 0;
        int32_t picInitQp = 26;
    };

    static void header(BitReader &reader, Fields &fields);
    static void scalingList(BitReader &reader, int size, Fields &fields);
    static void vui(BitReader &reader, Fields &fields);
    static void hrd(BitReader &reader, Fields &fields);

    std::map<uint32_t, SpsInfo> m_sps;
    std::map<uint32_t, PpsInfo> m_pps;
};
