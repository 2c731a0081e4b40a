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
    call.addPath(input);
    return call;
}

void H264Parser::analyse(const QString &rawStream)
{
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
    };
    const QString line = rawLine.trimmed();
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;
    const QString name = line.left(colon).trimmed();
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
