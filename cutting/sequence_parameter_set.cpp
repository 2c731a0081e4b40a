/*
 * Parses the leading fields of an H.264 sequence parameter set into a SequenceParameterSet,
 * skipping what slice headers and stream edits do not need, and records the bit positions of two
 * flags for later edits. All reads go through one RbspReader, whose ok() at the end tells whether
 * any read ran past the data.
 */
#include "cutting/sequence_parameter_set.h"

#include "cutting/rbsp_reader.h"

#include <QList>

bool SequenceParameterSet::parse(const QByteArray &rbsp, SequenceParameterSet *sps)
{
    RbspReader r(rbsp);
    // The RBSP still starts with its one-byte NAL header, which holds nothing needed here.
    r.u(8); // NAL header
    const quint32 profile = r.u(8);
    r.u(16); // constraint flags, level
    sps->id = int(r.ue());
    static const QList<quint32> s_highProfiles{100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    int chromaFormat = 1;
    if (s_highProfiles.contains(profile)) {
        chromaFormat = int(r.ue());
        if (chromaFormat == 3)
            sps->separateColourPlane = r.u(1);
        r.ue(); // bit_depth_luma_minus8
        r.ue(); // bit_depth_chroma_minus8
        r.u(1); // qpprime_y_zero_transform_bypass_flag
        if (r.u(1)) {
            for (int i = 0; i < (chromaFormat == 3 ? 12 : 8); ++i) {
                if (!r.u(1))
                    continue;
                int last = 8;
                int next = 8;
                // Scaling lists are only skipped: each delta moves next, and a next of 0 ends the
                // list early; for example, last 8 and delta -8 give next 0 and stop it.
                for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
                    next = (last + r.se() + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    sps->chromaArrayType = sps->separateColourPlane ? 0 : chromaFormat;
    sps->log2MaxFrameNum = int(r.ue()) + 4;
    sps->pocType = int(r.ue());
    if (sps->pocType == 0) {
        sps->log2MaxPocLsb = int(r.ue()) + 4;
    } else if (sps->pocType == 1) {
        r.u(1);
        r.se();
        r.se();
        const quint32 cycle = r.ue();
        for (quint32 i = 0; i < cycle && r.ok(); ++i)
            r.se();
    }
    r.ue(); // max_num_ref_frames
    // The position is taken before the read, so it points at the flag itself.
    sps->gapsAllowedBit = r.position();
    r.u(1);
    r.ue(); // pic_width_in_mbs_minus1
    r.ue(); // pic_height_in_map_units_minus1
    sps->frameMbsOnly = r.u(1);
    if (!sps->frameMbsOnly)
        r.u(1); // mb_adaptive_frame_field_flag
    r.u(1);     // direct_8x8_inference_flag
    if (r.u(1)) {
        for (int i = 0; i < 4; ++i)
            r.ue(); // frame_crop_*_offset
    }
    sps->vuiBit = r.position();
    return r.ok() && sps->id < 32 && sps->log2MaxFrameNum <= 16 && sps->log2MaxPocLsb <= 16;
}
