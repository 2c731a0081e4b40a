/*
 * Parses a raw H.264 stream on a worker thread and hands the outcome back to the owning object
 * through its event loop. analyse() resets the stored state and starts a QThread running
 * readStream(), which passes each SPS or PPS event's fields through take() into a StreamParameters
 * and tallies each picture's first-slice quantizer in a SliceQuantizers. The thread's Result comes
 * back as a queued call to end(), which joins the thread, stores the values and emits sendInfos()
 * and finished(). m_stop is the only state both threads touch: abort() and the destructor set it,
 * and the reader is handed it so it can stop early.
 */
#include "analysers/h264_parser.h"

#include "codec/h264_stream_reader.h"

#include <QFileInfo>
#include <QPair>
#include <new>

namespace {

// 512 KiB, given to the worker thread before start().
constexpr uint s_stackSize = 512 * 1024;

// The stream's values the edges reproduce, by their syntax element's name.
void take(const SyntaxField &field, StreamParameters *parameters)
{
    // Maps syntax element names to pointers to StreamParameters members. It is static, so it is
    // built once, on the first call. A name not listed here is ignored. Because parameter sets can
    // repeat, a later field with the same name overwrites the earlier value.
    static const QList<QPair<QByteArray, int StreamParameters::*>> keys = {
        {"num_ref_frames", &StreamParameters::refFrames},
        {"weighted_pred_flag", &StreamParameters::weightedP},
        {"weighted_bipred_idc", &StreamParameters::weightedB},
        {"num_reorder_frames", &StreamParameters::bFrames},
        {"pic_init_qp_minus26", &StreamParameters::qpMin},
        {"chroma_qp_index_offset", &StreamParameters::chromaOffset},
        {"profile_idc", &StreamParameters::profileIdc},
        {"level_idc", &StreamParameters::levelIdc},
        {"constraint_set3_flag", &StreamParameters::constraintSet3},
        {"entropy_coding_mode_flag", &StreamParameters::cabac},
        {"transform_8x8_mode_flag", &StreamParameters::transform8x8},
        {"qpprime_y_zero_transform_bypass_flag", &StreamParameters::transformBypass},
        {"frame_mbs_only_flag", &StreamParameters::frameMbsOnly},
        {"mb_adaptive_frame_field_flag", &StreamParameters::mbaff},
        {"pic_width_in_mbs_minus1", &StreamParameters::widthMbsMinus1},
        {"pic_height_in_map_units_minus1", &StreamParameters::heightMapUnitsMinus1},
        {"aspect_ratio_info_present_flag", &StreamParameters::aspectRatioPresent},
        {"aspect_ratio_idc", &StreamParameters::aspectRatioIdc},
        {"sar_width", &StreamParameters::sarWidth},
        {"sar_height", &StreamParameters::sarHeight},
        {"overscan_info_present_flag", &StreamParameters::overscanPresent},
        {"overscan_appropriate_flag", &StreamParameters::overscanAppropriate},
        {"video_signal_type_present_flag", &StreamParameters::videoSignalPresent},
        {"video_format", &StreamParameters::videoFormat},
        {"video_full_range_flag", &StreamParameters::fullRange},
        {"colour_description_present_flag", &StreamParameters::colourPresent},
        {"colour_primaries", &StreamParameters::colourPrimaries},
        {"transfer_characteristics", &StreamParameters::transfer},
        {"matrix_coefficients", &StreamParameters::matrix},
        {"chroma_loc_info_present_flag", &StreamParameters::chromaLocPresent},
        {"chroma_sample_loc_type_top_field", &StreamParameters::chromaLocTop},
    };
    // Values outside int range are dropped before the cast, so a huge value leaves the member
    // untouched instead of wrapping.
    if (field.second < INT_MIN || field.second > INT_MAX)
        return;
    for (const auto &key : keys) {
        // The first matching name wins. Any stored field sets valid, so valid stays false only
        // when no listed name appeared.
        if (field.first == key.first) {
            parameters->*key.second = int(field.second);
            parameters->valid = true;
            return;
        }
    }
}

// Returns the first field with that name, or 0 when none matches. A slice that lacks
// first_mb_in_slice therefore counts as a picture's first slice.
qint64 valueOf(const SyntaxFields &fields, const char *name)
{
    for (const SyntaxField &field : fields) {
        if (field.first == name)
            return field.second;
    }
    return 0;
}

// The whole read, on a worker thread.
H264Parser::Result readStream(const QString &path, bool slices, const std::atomic<bool> &stop)
{
    H264Parser::Result result;
    // Gives this file's free functions H264Parser's translation context.
    const auto tr = [](const char *text) { return H264Parser::tr(text); };
    const H264StreamReader::Outcome outcome = H264StreamReader::read(
        path, slices,
        [&](const H264StreamReader::Event &event) {
            if (event.unit == H264StreamReader::Unit::Slice) {
                if (!event.error.isEmpty()) {
                    result.errors << tr("%1: damaged slice header: %2").arg(path, event.error);
                    return;
                }
                // The first slice of each picture.
                if (valueOf(event.fields, "first_mb_in_slice") == 0)
                    result.quantizers.add(int(valueOf(event.fields, "slice_type") % 5),
                                          int(valueOf(event.fields, "slice_qp")));
                return;
            }
            // The fields of an SPS or PPS are taken even when the event also carries an error, so
            // values read before the damage still land in parameters.
            for (const SyntaxField &field : event.fields)
                take(field, &result.parameters);
            if (!event.error.isEmpty())
                result.errors << tr("%1: damaged %2: %3")
                                     .arg(path,
                                          event.unit == H264StreamReader::Unit::Sps ? QStringLiteral("SPS")
                                                                                    : QStringLiteral("PPS"),
                                          event.error);
        },
        &stop);
    // Only one reason is recorded. A stop wins over an I/O error, which wins over the two stream
    // checks. The bytes > 0 guards let an empty file end without an error here. A nonzero damaged
    // count skips the last check, because those damaged units were already reported by the
    // callback.
    if (outcome.stopped) {
        result.stopped = true;
    } else if (!outcome.ioError.isEmpty()) {
        // outcome.opened picks the read or the open wording.
        result.errors << (outcome.opened ? tr("cannot read %1: %2") : tr("cannot open %1: %2"))
                             .arg(path, outcome.ioError);
    } else if (outcome.bytes > 0 && outcome.startCodes == 0) {
        result.errors << tr("%1 is not an H.264 Annex-B stream (no start code found)").arg(path);
    } else if (outcome.bytes > 0 && outcome.parameterSets == 0 && outcome.damaged == 0) {
        result.errors << tr("%1 holds no sequence or picture parameter set").arg(path);
    }
    return result;
}

} // namespace

H264Parser::H264Parser(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("H264Parser"));
}

H264Parser::~H264Parser()
{
    // Raising the flag before wait() lets a running read end early, so destruction does not block
    // for a whole file.
    m_stop = true;
    if (m_work)
        m_work->wait();
}

double SliceQuantizers::average(int sliceType) const
{
    // Out-of-range types clamp: -1 reads P and 5 reads I.
    const int i = qBound(0, sliceType, 2);
    // Example: a sum of 60 over 2 slices gives 30.0. A type with no slices gives -1.
    return count[i] > 0 ? double(sum[i]) / count[i] : -1;
}

void SliceQuantizers::add(int sliceType, int qp)
{
    // SP and SI slices count as P and I.
    const int i = sliceType == 3 ? 0 : sliceType == 4 ? 2 : qBound(0, sliceType, 2);
    // The index chosen above maps SP (3) to P's slot 0 and SI (4) to I's slot 2. Any other value
    // clamps into 0..2.
    sum[i] += qp;
    ++count[i];
    // highest starts at INT_MIN, so after the first add it equals that qp.
    highest = qMax(highest, qp);
}

double SliceQuantizers::pScale(double ipOffset, double pbOffset) const
{
    if (count[0] > 0)
        return average(0);
    if (count[2] > 0)
        return average(2) + ipOffset;
    if (count[1] > 0)
        return average(1) - pbOffset;
    return -1;
}

void H264Parser::analyse(const QString &rawStream, bool slices)
{
    // A second call while a run is active is ignored, with no signal.
    if (m_running)
        return;
    // State is reset before the path check, so failure() and parameters() never show a previous
    // run's values.
    m_quantizers = SliceQuantizers();
    m_parameters = StreamParameters();
    m_failure.clear();
    m_path = rawStream;
    // This is set in the bad-input branch too, so another analyse() issued before the queued
    // failure is delivered is also ignored.
    m_running = true;
    if (rawStream.isEmpty() || !QFileInfo(rawStream).isFile()) {
        // Reported as the other ends are, through the event loop.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_running = false;
                m_failure = tr("Input is empty or doesn't exist!");
                emit sendInfos(m_failure);
                emit finished(-1);
            },
            Qt::QueuedConnection);
        return;
    }
    emit sendInfos(
        tr("Reading the parameter sets%1 of %2,..").arg(slices ? tr(" and slices") : QString(), rawStream));
    // Cleared only here, so an earlier stop request cannot end this run at once.
    m_stop = false;
    // rawStream and slices are copied into the lambda. m_stop is reached through this, which stays
    // valid because the destructor joins the thread.
    m_work.reset(QThread::create([this, rawStream, slices] {
        // On this thread an exception would end the program: a read without memory fails instead.
        Result result;
        try {
            result = readStream(rawStream, slices, m_stop);
        } catch (const std::bad_alloc &) {
            // A partly filled result is discarded, so no half-read values reach end().
            result = Result();
            result.errors << QStringLiteral("out of memory");
        }
        // end() runs on this object's thread, where the signals are emitted.
        QMetaObject::invokeMethod(
            this, [this, result] { end(result); }, Qt::QueuedConnection);
    }));
    // The job's address space is shared with the check's decoders: the read needs little stack.
    m_work->setStackSize(s_stackSize);
    // setStackSize() above only takes effect if it is called before this start().
    m_work->start();
}

void H264Parser::abort()
{
    // This only raises the flag. A run in progress ends through end() with stopped set. With no
    // run active, the next analyse() clears the flag.
    m_stop = true;
}

void H264Parser::end(const Result &result)
{
    // The thread posted its result as its last step, so wait() returns once its function exits.
    if (m_work) {
        m_work->wait();
        m_work.reset();
    }
    m_running = false;
    // Quantizers are kept even after a failed or stopped run, while parameters are kept only on
    // success.
    m_quantizers = result.quantizers;
    for (const QString &line : result.errors)
        emit sendInfos(QStringLiteral("  ") + line);
    if (result.stopped) {
        m_failure = tr("reading %1 was stopped").arg(m_path);
        emit sendInfos(m_failure);
        emit finished(-1);
        return;
    }
    if (!result.errors.isEmpty()) {
        // The first error becomes failure(). All the errors were already sent, indented, above.
        m_failure = result.errors.first();
        emit sendInfos(m_failure);
        emit finished(-1);
        return;
    }
    m_parameters = result.parameters;
    // A run without any listed field still ends with finished(0); only a note is sent.
    if (!m_parameters.valid)
        emit sendInfos(QStringLiteral("  ") + tr("found no parameter sets in %1").arg(m_path));
    emit finished(0);
}
