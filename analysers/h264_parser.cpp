#include "analysers/h264_parser.h"

#include "runners/tool_locator.h"

#include <QFileInfo>

H264Parser::H264Parser(QObject *parent) : ToolAnalyser(QStringLiteral("h264_parse"), parent)
{
    setObjectName(QStringLiteral("H264Parser"));
}

ToolCall H264Parser::createCall(const QString &input) const
{
    ToolCall call(ToolLocator::executable(ToolLocator::h264Parse()));
    if (m_slices)
        call.add(QStringLiteral("--slices"));
    call.addPath(input);
    return call;
}

double SliceQuantizers::average(int sliceType) const
{
    const int i = qBound(0, sliceType, 2);
    return count[i] > 0 ? double(sum[i]) / count[i] : -1;
}

void SliceQuantizers::add(int sliceType, int qp)
{
    // SP and SI slices count as P and I.
    const int i = sliceType == 3 ? 0 : sliceType == 4 ? 2 : qBound(0, sliceType, 2);
    sum[i] += qp;
    ++count[i];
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
    m_slices = slices;
    m_quantizers = SliceQuantizers();
    m_sliceType = 0;
    m_firstSlice = true;
    m_parameters = StreamParameters();
    m_firstError.clear();
    if (rawStream.isEmpty() || !QFileInfo(rawStream).isFile()) {
        fail(tr("Input is empty or doesn't exist!"));
        emit finished(-1);
        return;
    }
    emit sendInfos(tr("Analyzing %1 with h264_parse,..").arg(rawStream));
    startCall(QLatin1Char(' ') + tr("h264 call: "), createCall(rawStream));
}

void H264Parser::readLine(const QString &rawLine)
{
    static const QList<QPair<QLatin1String, int StreamParameters::*>> keys = {
        {QLatin1String("num_ref_frames"), &StreamParameters::refFrames},
        {QLatin1String("weighted_pred_flag"), &StreamParameters::weightedP},
        {QLatin1String("weighted_bipred_idc"), &StreamParameters::weightedB},
        {QLatin1String("num_reorder_frames"), &StreamParameters::bFrames},
        {QLatin1String("pic_init_qp_minus26"), &StreamParameters::qpMin},
        {QLatin1String("chroma_qp_index_offset"), &StreamParameters::chromaOffset},
        {QLatin1String("profile_idc"), &StreamParameters::profileIdc},
        {QLatin1String("level_idc"), &StreamParameters::levelIdc},
        {QLatin1String("constraint_set3_flag"), &StreamParameters::constraintSet3},
        {QLatin1String("entropy_coding_mode_flag"), &StreamParameters::cabac},
        {QLatin1String("transform_8x8_mode_flag"), &StreamParameters::transform8x8},
        {QLatin1String("qpprime_y_zero_transform_bypass_flag"), &StreamParameters::transformBypass},
        {QLatin1String("frame_mbs_only_flag"), &StreamParameters::frameMbsOnly},
        {QLatin1String("mb_adaptive_frame_field_flag"), &StreamParameters::mbaff},
        {QLatin1String("pic_width_in_mbs_minus1"), &StreamParameters::widthMbsMinus1},
        {QLatin1String("pic_height_in_map_units_minus1"), &StreamParameters::heightMapUnitsMinus1},
        {QLatin1String("aspect_ratio_info_present_flag"), &StreamParameters::aspectRatioPresent},
        {QLatin1String("aspect_ratio_idc"), &StreamParameters::aspectRatioIdc},
        {QLatin1String("sar_width"), &StreamParameters::sarWidth},
        {QLatin1String("sar_height"), &StreamParameters::sarHeight},
        {QLatin1String("overscan_info_present_flag"), &StreamParameters::overscanPresent},
        {QLatin1String("overscan_appropriate_flag"), &StreamParameters::overscanAppropriate},
        {QLatin1String("video_signal_type_present_flag"), &StreamParameters::videoSignalPresent},
        {QLatin1String("video_format"), &StreamParameters::videoFormat},
        {QLatin1String("video_full_range_flag"), &StreamParameters::fullRange},
        {QLatin1String("colour_description_present_flag"), &StreamParameters::colourPresent},
        {QLatin1String("colour_primaries"), &StreamParameters::colourPrimaries},
        {QLatin1String("transfer_characteristics"), &StreamParameters::transfer},
        {QLatin1String("matrix_coefficients"), &StreamParameters::matrix},
        {QLatin1String("chroma_loc_info_present_flag"), &StreamParameters::chromaLocPresent},
        {QLatin1String("chroma_sample_loc_type_top_field"), &StreamParameters::chromaLocTop},
    };
    const QString line = rawLine.trimmed();
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    const QString name = line.left(colon).trimmed();
    if (name == QLatin1String("first_mb_in_slice") || name == QLatin1String("slice_type") ||
        name == QLatin1String("slice_qp")) {
        bool ok = false;
        const int number = line.mid(colon + 1).trimmed().toInt(&ok, 10);
        if (!ok)
            return;
        if (name == QLatin1String("first_mb_in_slice"))
            m_firstSlice = number == 0;
        else if (name == QLatin1String("slice_type"))
            m_sliceType = number % 5;
        else if (m_firstSlice)
            m_quantizers.add(m_sliceType, number);
        return;
    }
    for (const auto &key : keys) {
        if (name != key.first)
            continue;
        bool ok = false;
        const int number = line.mid(colon + 1).trimmed().toInt(&ok, 10);
        if (!ok)
            return;
        m_parameters.*key.second = number;
        m_parameters.valid = true;
        return;
    }
}

void H264Parser::readErrorLine(const QString &line)
{
    const QString text = line.trimmed();
    if (text.isEmpty())
        return;
    if (m_firstError.isEmpty())
        m_firstError = text;
    emit sendInfos(QStringLiteral("  ") + text);
}

int H264Parser::analysisResult(int exitCode)
{
    if (exitCode != 0) {
        m_parameters = StreamParameters();
        return fail(exitFailure(exitCode, m_firstError));
    }
    if (!m_parameters.valid)
        emit sendInfos(QStringLiteral("  ") + tr("got no output from h264 parse"));
    return 0;
}
