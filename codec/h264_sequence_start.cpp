#include "codec/h264_codec.h"

#include "codec/bit_reader.h"
#include "codec/h264_syntax.h"
#include "codec/nal_walker.h"
#include "codec/rbsp_writer.h"

#include <QCoreApplication>
#include <QIODevice>

namespace {

// Written before every unit, so the output is Annex B with four-byte start codes whatever the
// input used.
const QByteArray s_startCode("\x00\x00\x00\x01", 4);

QString tr(const char *text)
{
    return QCoreApplication::translate("H264Codec", text);
}

using NalType = H264Codec::NalType;

// Copies the slices of the stream, rewriting the headers of the pictures from the first one up to the
// next IDR picture. Pictures are numbered by their frame_num counted on from the key frame's
// (0) without wrapping: "unwrapped" numbers below.
class Renumberer
{
public:
    // The pointer is dereferenced here: it must be non-null and outlive the Renumberer, which
    // writes its first refusal into it.
    Renumberer(QIODevice &out, QString *unsupported) : m_out(out), m_unsupported(*unsupported) {}

    // Parameter sets are stored before being written, so a slice can only be rewritten once its
    // PPS and SPS have passed through here. Slices are changed only in the Start and Rewriting
    // states; after an IDR slice every slice is written unchanged.
    void add(const QByteArray &nal)
    {
        const int type = H264Codec::typeOf(nal);
        if (type == NalType::Sps || type == NalType::Pps) {
            m_sets.add(nal);
        } else if (H264Codec::instance().isSlice(nal) &&
                   (m_state == State::Start || m_state == State::Rewriting)) {
            // Types 2 to 4 (data partitions) are refused, yet still written as they are.
            if (type != NalType::NonIdrSlice && type != NalType::IdrSlice) {
                refuse(tr("data partitioning"), nal);
            } else if (type == NalType::IdrSlice) {
                m_state = m_state == State::Start ? State::AlreadyIdr : State::Passing;
            } else {
                write(rewritten(nal));
                return;
            }
        }
        // Non-slice units, IDR slices, refused partitions and slices after the rewritten range all
        // reach this line unchanged.
        write(nal);
    }

    void finish() {}
    // Any refusal counts as a failure, even though the refused unit was written unchanged.
    bool failed() const { return m_failed || !m_unsupported.isEmpty(); }
    bool alreadyIdr() const { return m_state == State::AlreadyIdr; }
    int pictures() const { return m_pictures; }

private:
    enum class State
    {
        Start,
        Rewriting,
        Passing,
        AlreadyIdr
    };

    // Once a write fails, the short-circuit skips every later write.
    void write(const QByteArray &nal)
    {
        m_failed =
            m_failed || m_out.write(s_startCode) != s_startCode.size() || m_out.write(nal) != nal.size();
    }

    // Only the first reason is kept. The unit is returned unchanged, so callers that return this
    // value write the original bytes.
    QByteArray refuse(const QString &why, const QByteArray &nal)
    {
        if (m_unsupported.isEmpty())
            m_unsupported = why;
        return nal;
    }

    // The unwrapped number a picture of the piece has after the rewrite; -1 for pictures the piece
    // does not hold (before the key frame, or dropped leading pictures).
    qint64 renumbered(qint64 unwrapped) const
    {
        // Example with m_dropped 2 (leading pictures 1 and 2 dropped): 0 stays 0, 3 becomes 1, 4
        // becomes 2, and 1 or 2 give -1.
        if (unwrapped == 0)
            return 0;
        return unwrapped > m_dropped ? unwrapped - m_dropped : -1;
    }

    // Reads the slice header field by field from the unescaped payload and writes each field back
    // at once. It changes the NAL type, frame_num, idr_pic_id, the picture order count LSB, list
    // modifications and reference marking, then copies the slice data and escapes the result.
    QByteArray rewritten(const QByteArray &nal)
    {
        const QByteArray rbsp = unescapedRbsp(nal);
        BitReader r(rbsp);
        RbspWriter w;
        const int header = static_cast<unsigned char>(rbsp.at(0));
        const int refIdc = (header >> 5) & 3;
        r.u(8);
        const quint32 firstMb = r.ue();
        const quint32 sliceType = r.ue();
        // slice_type 5 to 9 means the same as 0 to 4, so the modulo folds both ranges.
        const int kind = int(sliceType % 5); // 0 P, 1 B, 2 I, 3 SP, 4 SI
        const quint32 ppsId = r.ue();
        const H264Pps *ppsFound = m_sets.pps(int(ppsId));
        const H264Sps *spsFound = ppsFound ? m_sets.sps(ppsFound->spsId) : nullptr;
        if (!spsFound)
            return refuse(tr("a slice names a parameter set the piece does not hold"), nal);
        // Copies are taken, so later table updates cannot change the sets while this slice is
        // rewritten.
        const H264Pps pps = *ppsFound;
        const H264Sps sps = *spsFound;
        // Header layouts not handled by this writer are refused, so the original slice is written
        // instead.
        if (pps.sliceGroups > 1)
            return refuse(tr("slice groups"), nal);
        if (sps.pocType == 1)
            return refuse(tr("picture order count type 1"), nal);

        const bool newPicture = firstMb == 0;
        // For example, log2MaxFrameNum 4 gives 16: frame_num runs from 0 to 15.
        const qint64 maxFrameNum = qint64(1) << sps.log2MaxFrameNum;
        if (m_state == State::Start) {
            if (kind != 2 && kind != 4)
                return refuse(tr("the piece does not start with an I picture"), nal);
            if (refIdc == 0)
                return refuse(tr("the first picture is not a reference picture"), nal);
            m_state = State::Rewriting;
        }
        // True for every slice of the first picture: its first slice arrives with m_pictures 0,
        // and its later slices (firstMb not 0) arrive after it has become 1.
        const bool key = m_pictures == 0 || (m_pictures == 1 && !newPicture);

        // NAL header: the key frame becomes an IDR picture.
        w.u(8, key ? quint32((header & 0xe0) | NalType::IdrSlice) : quint32(header));
        // Written back unchanged: only the NAL type and later fields differ.
        w.ue(firstMb);
        w.ue(sliceType);
        w.ue(ppsId);
        if (sps.separateColourPlane)
            w.u(2, r.u(2));
        const qint64 frameNum = r.u(sps.log2MaxFrameNum);
        if (newPicture) {
            if (m_pictures == 0) {
                m_unwrapped = 0;
            } else {
                // Counts on from the last reference picture. Example with max 16: previous
                // unwrapped 15 at frame_num 15, now frame_num 2, so 15 + (2 - 15 + 16) % 16 = 18.
                m_unwrapped = m_previousRef + (frameNum - m_previousRefFrameNum + maxFrameNum) % maxFrameNum;
                // The first picture after the key frame follows the leading pictures that were dropped.
                if (m_pictures == 1)
                    m_dropped = qMax<qint64>(0, m_unwrapped - 1);
            }
            // Pictures are counted by their first slice only (first_mb_in_slice 0).
            ++m_pictures;
        }
        const qint64 current = m_unwrapped;
        const qint64 newCurrent = renumbered(current);
        if (newCurrent < 0)
            return refuse(tr("a picture after the key frame has the number of a dropped one"), nal);
        // Stored modulo the range again; for example, newCurrent 18 with max 16 is written as 2.
        w.u(sps.log2MaxFrameNum, quint32(newCurrent % maxFrameNum));
        // A set field_pic_flag is refused, so bottom_field_flag never needs copying and 0 is
        // written.
        if (!sps.frameMbsOnly) {
            const quint32 fieldPic = r.u(1);
            if (fieldPic)
                return refuse(tr("field pictures"), nal);
            w.u(1, fieldPic);
        }
        // IDR slice headers carry idr_pic_id, which the non-IDR source lacks, so one is inserted.
        if (key)
            w.ue(0); // idr_pic_id
        // Shifts every LSB so the key picture gets 0. Example with log2 8 (max 256), key LSB 250:
        // a later LSB of 4 becomes (4 + 256 - 250) % 256 = 10.
        if (sps.pocType == 0) {
            const quint32 lsb = r.u(sps.log2MaxPocLsb);
            const quint32 maxLsb = 1u << sps.log2MaxPocLsb;
            if (key && newPicture)
                m_keyPocLsb = lsb;
            w.u(sps.log2MaxPocLsb, (lsb + maxLsb - m_keyPocLsb) % maxLsb);
            // Field pictures were refused above, so for these frame slices the field is always
            // present.
            if (pps.bottomFieldPicOrder)
                w.se(r.se());
        }
        if (pps.redundantPicCount)
            w.ue(r.ue());
        if (kind == 1)
            w.u(1, r.u(1)); // direct_spatial_mv_pred_flag
        // These are active reference counts (the coded minus1 values plus one); they size the
        // weight tables below.
        int refIdxL0 = pps.refIdxL0;
        int refIdxL1 = pps.refIdxL1;
        if (kind == 0 || kind == 1 || kind == 3) {
            const quint32 override = r.u(1);
            w.u(1, override);
            if (override) {
                refIdxL0 = int(r.ue()) + 1;
                w.ue(quint32(refIdxL0 - 1));
                if (kind == 1) {
                    refIdxL1 = int(r.ue()) + 1;
                    w.ue(quint32(refIdxL1 - 1));
                }
            }
        }
        // ref_pic_list_modification: short-term pictures are named by their distance in numbers.
        for (int list = 0; list < (kind == 1 ? 2 : (kind == 2 || kind == 4 ? 0 : 1)); ++list) {
            const quint32 flag = r.u(1);
            w.u(1, flag);
            if (!flag)
                continue;
            // For frames, CurrPicNum equals frame_num. Each short-term operation is turned into an
            // unwrapped number, renumbered and written again as a subtraction (idc 0) from the new
            // prediction.
            const qint64 currentPicNum = frameNum;
            const qint64 newCurrentPicNum = newCurrent % maxFrameNum;
            qint64 predicted = currentPicNum;
            qint64 newPredicted = newCurrentPicNum;
            // The operation cap and r.ok() bound the loop on damaged input.
            for (int op = 0; op < 100 && r.ok(); ++op) {
                const quint32 idc = r.ue();
                if (idc == 3) {
                    w.ue(3);
                    break;
                }
                // Long-term picture numbers are copied unchanged.
                if (idc == 2) {
                    w.ue(2);
                    w.ue(r.ue());
                    continue;
                }
                if (idc > 3)
                    return refuse(tr("a damaged slice header"), nal);
                const qint64 step = qint64(r.ue()) + 1;
                qint64 noWrap = idc == 0 ? predicted - step : predicted + step;
                noWrap = (noWrap % maxFrameNum + maxFrameNum) % maxFrameNum;
                predicted = noWrap;
                // Example with max 16, frame_num 2 (unwrapped 18), m_dropped 2: a step of 1 gives
                // noWrap 1 and picNum 1. The target is renumbered(17) = 15, and newPicNum is 0 -
                // (16 - 15) = -1.
                const qint64 picNum = noWrap > currentPicNum ? noWrap - maxFrameNum : noWrap;
                const qint64 target = renumbered(current - (currentPicNum - picNum));
                if (target < 0)
                    return refuse(tr("a reference list names a picture the piece does not hold"), nal);
                const qint64 newPicNum = newCurrentPicNum - (newCurrent - target);
                // The same picture again (a duplicate reference with other weights) is a whole turn away.
                qint64 distance = ((newPredicted - newPicNum) % maxFrameNum + maxFrameNum) % maxFrameNum;
                // Continuing the example: distance ((0 - (-1)) % 16 + 16) % 16 = 1, so 0 and 0 are
                // written and newPredicted becomes 15.
                if (distance == 0)
                    distance = maxFrameNum;
                w.ue(0);
                w.ue(quint32(distance - 1));
                newPredicted = (newPredicted - distance + maxFrameNum) % maxFrameNum;
            }
        }
        // Explicit weight tables are copied bit for bit; weightedBipred 1 is the only bipred mode
        // that carries one.
        if ((pps.weightedPred && (kind == 0 || kind == 3)) || (pps.weightedBipred == 1 && kind == 1)) {
            w.ue(r.ue()); // luma_log2_weight_denom
            if (sps.chromaArrayType != 0)
                w.ue(r.ue());
            for (int list = 0; list < (kind == 1 ? 2 : 1); ++list) {
                // For each reference, the luma flag is followed by a weight and an offset, and the
                // chroma flag by a weight and an offset for each of two chroma components.
                for (int i = 0; i < (list == 0 ? refIdxL0 : refIdxL1); ++i) {
                    for (int component = 0; component < (sps.chromaArrayType != 0 ? 2 : 1); ++component) {
                        const quint32 flag = r.u(1);
                        w.u(1, flag);
                        for (int value = 0; flag && value < (component == 0 ? 2 : 4); ++value)
                            w.se(r.se());
                    }
                }
            }
        }
        if (refIdc != 0) {
            // The source's adaptive marking is read only to move past it. Operations other than 1
            // are refused, and the IDR fields (no_output_of_prior_pics_flag,
            // long_term_reference_flag) are written as 0.
            if (key) {
                // The IDR form: earlier pictures are still output, no long-term picture.
                const quint32 adaptive = r.u(1);
                for (int op = 0; adaptive && op < 100 && r.ok(); ++op) {
                    const quint32 mmco = r.ue();
                    if (mmco == 0)
                        break;
                    if (mmco != 1)
                        return refuse(tr("memory management beyond forgetting short-term pictures"), nal);
                    r.ue();
                }
                w.u(1, 0);
                w.u(1, 0);
            } else {
                const quint32 adaptive = r.u(1);
                w.u(1, adaptive);
                for (int op = 0; adaptive && op < 100 && r.ok(); ++op) {
                    const quint32 mmco = r.ue();
                    if (mmco == 0) {
                        w.ue(0);
                        break;
                    }
                    if (mmco != 1)
                        return refuse(tr("memory management beyond forgetting short-term pictures"), nal);
                    // Operation 1 is re-encoded relative to newCurrent. Example: current 18,
                    // difference 1, m_dropped 2 give target 15; with newCurrent 16, 16 - 15 - 1 =
                    // 0 is written.
                    const qint64 target = renumbered(current - (qint64(r.ue()) + 1));
                    // Pictures the piece does not hold need not be forgotten.
                    if (target < 0)
                        continue;
                    w.ue(1);
                    w.ue(quint32(newCurrent - target - 1));
                }
            }
            if (newPicture) {
                m_previousRef = current;
                m_previousRefFrameNum = frameNum;
            }
        }
        if (pps.cabac && kind != 2 && kind != 4)
            w.ue(r.ue()); // cabac_init_idc
        w.se(r.se());     // slice_qp_delta
        // SP slices carry sp_for_switch_flag; SP and SI slices both carry slice_qs_delta.
        if (kind == 3 || kind == 4) {
            if (kind == 3)
                w.u(1, r.u(1));
            w.se(r.se());
        }
        // disable_deblocking_filter_idc 1 has no alpha and beta offsets; other values carry both.
        if (pps.deblockingControl) {
            const quint32 idc = r.ue();
            w.ue(idc);
            if (idc != 1) {
                w.se(r.se());
                w.se(r.se());
            }
        }
        if (!r.ok())
            return refuse(tr("a damaged slice header"), nal);

        // The slice data: CABAC data starts byte-aligned after ones, CAVLC data right after the header.
        qint64 from = r.position();
        // The header's length changed, so the cabac_alignment_one_bits are skipped in the source
        // and written afresh as ones.
        if (pps.cabac) {
            while (!r.byteAligned())
                r.u(1);
            while (!w.byteAligned())
                w.u(1, 1);
            from = r.position();
        }
        // CAVLC data is not byte-aligned after the new header, so the old trailing bits are found
        // from the end and rebuilt.
        qint64 stop = qint64(rbsp.size()) * 8 - 1;
        if (!pps.cabac) {
            // Up to the rbsp_stop_one_bit, then new trailing bits.
            while (stop >= from &&
                   !((static_cast<unsigned char>(rbsp.at(int(stop / 8))) >> (7 - stop % 8)) & 1))
                --stop;
            if (stop < from)
                return refuse(tr("a damaged slice"), nal);
            // The data is copied without its old stop bit, then a new stop bit and zero padding
            // follow.
            w.copy(rbsp, from, stop);
            w.u(1, 1);
            while (!w.byteAligned())
                w.u(1, 0);
        } else {
            // CABAC data stays byte-aligned on both sides, so it is copied to the end with its own
            // trailing bits.
            w.copy(rbsp, from, qint64(rbsp.size()) * 8);
        }
        QByteArray escaped = escapedRbsp(w.data());
        // A NAL unit may not end in a zero byte (cabac_zero_words can cause one), so 0x03 is
        // appended.
        if (escaped.endsWith('\0'))
            escaped += char(3);
        return escaped;
    }

    QIODevice &m_out;
    // Bound to the caller's string: refusals are visible to makeSequenceStart without reading the
    // sink.
    QString &m_unsupported;
    H264ParameterSets m_sets;
    State m_state = State::Start;
    bool m_failed = false;
    // Pictures seen in the rewritten range, counted from the key picture.
    int m_pictures = 0;
    // The key picture's original POC LSB, subtracted from every later LSB.
    quint32 m_keyPocLsb = 0;
    // Unwrapped number of the current picture, shared by all its slices.
    qint64 m_unwrapped = 0;
    // Unwrapped number and frame_num of the last reference picture.
    qint64 m_previousRef = 0;
    qint64 m_previousRefFrameNum = 0;
    // The gap between the key frame and the first picture after it, taken as dropped leading
    // pictures.
    qint64 m_dropped = 0;
};

// The type of the stream's first slice, read from its start only; -1 when there is none.
int firstSliceType(const QString &path)
{
    // The callback returns false at the first slice to stop the walk; the error from the walk is
    // not used.
    int type = -1;
    QString error;
    forEachNalUnitOfFile(
        path,
        [&type](const QByteArray &nal) {
            if (!H264Codec::instance().isSlice(nal))
                return true;
            type = H264Codec::typeOf(nal);
            return false;
        },
        &error);
    return type;
}

} // namespace

// Turns the first picture of a raw piece, an I picture that is not an IDR picture (an open-GOP key
// frame), into an IDR picture.
BitstreamCodec::SequenceStart H264Codec::makeSequenceStart(const QString &path, int *pictures,
                                                           QString *reason) const
{
    QString unsupported;
    bool alreadyIdr = false;
    *pictures = 0;
    // Most copies start with an IDR picture: they are not written again.
    if (firstSliceType(path) == NalType::IdrSlice)
        return SequenceStart::AlreadyStarts;
    // The first callback builds the sink for the output device; the second reads its state once
    // the pass is over.
    const bool done = rewriteRawStream(
        path, [&unsupported](QIODevice &out) { return Renumberer(out, &unsupported); },
        [&](const Renumberer &sink) {
            alreadyIdr = sink.alreadyIdr();
            *pictures = sink.pictures();
        },
        reason);
    // A refused stream fails the sink before the file is replaced: it stays as it was.
    if (!unsupported.isEmpty()) {
        *reason = unsupported;
        // Checked before done, because refusals also make the sink report failure.
        return SequenceStart::Unsupported;
    }
    if (!done)
        return SequenceStart::Failed;
    return alreadyIdr ? SequenceStart::AlreadyStarts : SequenceStart::Rewritten;
}
