#include "job/extract_stage.h"

#include "analysers/h264_parser.h"
#include "cutting/access_unit_selector.h"
#include "job/job_context.h"
#include "runners/mkv_video_extractor.h"

#include <climits>

ExtractStage::ExtractStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("extract"), context, parent), m_extractor(new MkvVideoExtractor(this)),
      m_parser(new H264Parser(this))
{
    connect(m_extractor, &ToolRunner::sendInfos, this, &ExtractStage::information);
    connect(m_extractor, &ToolRunner::finished, this, &ExtractStage::extracted);
    connect(m_parser, &ToolRunner::sendInfos, this, &ExtractStage::information);
    connect(m_parser, &ToolRunner::finished, this, &ExtractStage::parsed);
}

double ExtractStage::work() const
{
    return 1.0 + m_context.plan.copiedFrames() * 0.01;
}

void ExtractStage::start()
{
    const QList<PlanPiece> &pieces = m_context.plan.pieces;
    m_context.files.rawVideoFiles = QStringList();
    m_pending.clear();
    for (int i = 0; i < pieces.size(); ++i) {
        m_context.files.rawVideoFiles << QString();
        if (pieces.at(i).kind == PlanPiece::Kind::Copy)
            m_pending << i;
    }
    m_total = m_pending.size();
    extractNext();
}

void ExtractStage::abort()
{
    abortRunning(m_running);
}

void ExtractStage::extractNext()
{
    if (m_total > 0)
        emit progressed(double(m_total - m_pending.size()) / (m_total + 1));
    if (!m_pending.isEmpty()) {
        m_current = m_pending.takeFirst();
        const QString piece = m_context.files.splitFiles.at(m_current);
        m_context.files.rawVideoFiles[m_current] = MkvVideoExtractor::outputPath(piece, m_context.folder);
        m_running = m_extractor;
        m_extractor->extract(piece, QStringLiteral("0"), QStringLiteral("264"), m_context.folder);
        return;
    }
    QString first;
    for (const QString &raw : qAsConst(m_context.files.rawVideoFiles)) {
        if (!raw.isEmpty()) {
            first = raw;
            break;
        }
    }
    if (first.isEmpty()) {
        succeed();
        return;
    }
    m_running = m_parser;
    m_parser->analyse(first);
}

void ExtractStage::extracted(int state)
{
    information(tr("mkvExtract finished,.."));
    if (state < 0) {
        fail(tr("mkv extractor failed"));
        return;
    }
    const int leading = m_context.plan.pieces.at(m_current).leading;
    if (leading > 0) {
        // Shown before the piece's first key frame, they refer to the group before the piece.
        const QString raw = m_context.files.rawVideoFiles.at(m_current);
        int units = 0;
        QString error;
        if (!AccessUnitSelector::select(raw, {FrameRange{0, 1}, FrameRange{1 + leading, INT_MAX}}, &units,
                                        &error)) {
            fail(error);
            return;
        }
        information(QLatin1Char(' ') +
                    tr("dropped the %1 leading pictures of the first key frame of %2").arg(leading).arg(raw));
    }
    extractNext();
}

void ExtractStage::parsed(int state)
{
    information(QLatin1Char(' ') + tr("h264_parse finished analysing the input,.."));
    if (state < 0) {
        // The edges fall back to what MediaInfo reported.
        warning(tr("h264_parse could not read the parameter sets: %1").arg(m_parser->failure()));
        succeed();
        return;
    }
    StreamParameters parameters = m_parser->parameters();
    m_context.source.parameters = parameters;
    if (parameters.valid) {
        const auto line = [this](const QString &text) { information(QLatin1Char(' ') + text); };
        line(tr("reference frames: %1").arg(parameters.refFrames));
        line(tr("weighted p-frames: %1").arg(parameters.weightedP));
        line(tr("weighted b-frames: %1").arg(parameters.weightedB));
        line(tr("b-frames: %1").arg(parameters.bFrames));
        line(tr("qpMin: %1").arg(parameters.qpMin));
        line(tr("chroma offset: %1").arg(parameters.chromaOffset));
    }
    succeed();
}
