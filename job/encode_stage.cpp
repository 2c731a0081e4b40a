#include "job/encode_stage.h"

#include "cutting/x264_call_builder.h"
#include "job/job_context.h"
#include "runners/x264_caller.h"

EncodeStage::EncodeStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("encode"), context, parent), m_x264(new X264Caller(this))
{
    connect(m_x264, &ToolRunner::sendInfos, this, &EncodeStage::information);
    connect(m_x264, &ToolRunner::progress, this, &EncodeStage::report);
    connect(m_x264, &ToolRunner::finished, this, &EncodeStage::encoded);
}

double EncodeStage::work() const
{
    // x264 dominates the job: each frame it encodes is the unit of work.
    return 1.0 + m_context.plan.encodedFrames();
}

void EncodeStage::start()
{
    const QList<PlanPiece> &pieces = m_context.plan.pieces;
    JobFiles &files = m_context.files;
    files.encodedFiles = QStringList();
    m_pending.clear();
    m_framesDone = 0;
    m_framesTotal = m_context.plan.encodedFrames();
    for (int i = 0; i < pieces.size(); ++i) {
        files.encodedFiles << QString();
        if (pieces.at(i).kind == PlanPiece::Kind::Encode)
            m_pending << i;
    }
    encodeNext();
}

void EncodeStage::abort()
{
    abortRunning(m_x264);
}

void EncodeStage::report(int percent)
{
    if (m_framesTotal <= 0 || m_current < 0)
        return;
    const int frames = m_context.plan.pieces.at(m_current).outputFrames();
    emit progressed((m_framesDone + frames * qBound(0, percent, 100) / 100.0) / m_framesTotal);
}

void EncodeStage::encodeNext()
{
    if (m_pending.isEmpty()) {
        information(tr("Finished all the video reencoding,..."));
        succeed();
        return;
    }
    m_current = m_pending.takeFirst();
    const QString script = m_context.files.segmentScripts.at(m_current);
    information(QLatin1Char(' ') + tr("creating x264 reencode call for: %1").arg(script));
    // What the source says of its settings is data: what x264 would not take as meant is dropped.
    QStringList dropped;
    const EncoderSettings settings = m_context.encoderSettings(m_current);
    if (settings.qp >= 0) {
        information(QLatin1Char(' ') + tr("edge quantizer %1 for source slices at %2")
                                           .arg(settings.qp)
                                           .arg(m_context.edgeSources.value(m_current).qp, 0, 'f', 1));
    }
    const ToolCall call = X264CallBuilder::createX264Call(script, settings, &dropped);
    for (const QString &line : qAsConst(dropped))
        warning(QLatin1Char(' ') + line);
    m_context.files.encodedFiles[m_current] = X264CallBuilder::outputFileFor(script);
    information(tr("encoding next file,..."));
    m_x264->encode(call, m_context.plan.pieces.at(m_current).outputFrames());
}

void EncodeStage::encoded(int state)
{
    information(QLatin1Char(' ') + tr("x264 encoding finished,.."));
    if (state < 0) {
        fail(tr("x264 failed"));
        return;
    }
    m_context.checkAhead(m_current, m_context.files.encodedFiles.at(m_current));
    m_framesDone += m_context.plan.pieces.at(m_current).outputFrames();
    if (m_framesTotal > 0)
        emit progressed(double(m_framesDone) / m_framesTotal);
    encodeNext();
}
