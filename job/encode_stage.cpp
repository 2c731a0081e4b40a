#include "job/encode_stage.h"

#include "cutting/x264_call_builder.h"
#include "job/job_context.h"
#include "runners/x264_caller.h"

#include <algorithm>

EncodeStage::EncodeStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("encode"), context, parent)
{
    for (Encoder &encoder : m_encoders) {
        encoder.x264 = new X264Caller(this);
        Encoder *e = &encoder;
        follow(e->x264);
        connect(e->x264, &ToolRunner::progress, this, [this, e](int percent) {
            e->percent = qBound(0, percent, 100);
            report();
        });
        connect(e->x264, &ToolRunner::finished, this, [this, e](int state) { encoded(*e, state); });
    }
}

double EncodeStage::encodeCost(const PlanPiece &piece)
{
    // Each frame before the first kept one is decoded, at about a tenth of what encoding a frame takes.
    const int leadIn = piece.trims.isEmpty() ? 0 : piece.trims.first().offset;
    return piece.outputFrames() + leadIn / 10.0;
}

double EncodeStage::work() const
{
    // x264 dominates the job: each frame it encodes is the unit of work.
    return 1.0 + m_context.plan.encodedFrames();
}

void EncodeStage::run()
{
    const QList<PlanPiece> &pieces = m_context.plan.pieces;
    m_pending.clear();
    m_failure.clear();
    m_ended = false;
    m_framesDone = 0;
    m_framesTotal = m_context.plan.encodedFrames();
    for (int i = 0; i < pieces.size(); ++i) {
        m_context.pieces[i].encodedFile.clear();
        m_context.pieces[i].encoder.reset();
        if (pieces.at(i).kind == PlanPiece::Kind::Encode)
            m_pending << i;
    }
    // The longest first: the short ones fill in at the end, when the other encode would run alone.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [&pieces](int a, int b) { return encodeCost(pieces.at(a)) > encodeCost(pieces.at(b)); });
    m_sideBySide = m_pending.size() > 1;
    for (Encoder &encoder : m_encoders)
        encodeNext(encoder);
}

void EncodeStage::stop()
{
    for (Encoder &encoder : m_encoders) {
        if (encoder.x264->isRunning())
            encoder.x264->abort();
    }
    endWhenIdle();
}

void EncodeStage::report()
{
    if (m_framesTotal <= 0)
        return;
    double frames = m_framesDone;
    for (const Encoder &encoder : m_encoders) {
        if (encoder.piece >= 0)
            frames += m_context.plan.pieces.at(encoder.piece).outputFrames() * encoder.percent / 100.0;
    }
    emit progressed(frames / m_framesTotal);
}

bool EncodeStage::anyRunning() const
{
    for (const Encoder &encoder : m_encoders) {
        if (encoder.piece >= 0)
            return true;
    }
    return false;
}

void EncodeStage::endWhenIdle()
{
    if (anyRunning() || m_ended)
        return;
    m_ended = true;
    if (aborting()) {
        finish(StageResult::aborted());
    } else if (!m_failure.isEmpty()) {
        fail(m_failure);
    } else {
        information(tr("Finished all the video reencoding,..."));
        succeed();
    }
}

void EncodeStage::encodeNext(Encoder &encoder)
{
    if (m_pending.isEmpty() || aborting() || !m_failure.isEmpty()) {
        endWhenIdle();
        return;
    }
    const int piece = m_pending.takeFirst();
    PieceWork &work = m_context.pieces[piece];
    const QString script = work.segmentScript;
    information(QLatin1Char(' ') + tr("creating x264 reencode call for: %1").arg(script));
    // What the source says of its settings is data: what x264 would not take as meant is dropped.
    QStringList dropped;
    EncoderSettings settings = m_context.encoderSettings(piece);
    if (m_sideBySide)
        settings.threads = 1;
    if (settings.qp >= 0) {
        information(QLatin1Char(' ') + tr("edge quantizer %1 for source slices at %2")
                                           .arg(settings.qp)
                                           .arg(work.edgeQuantizer.qp, 0, 'f', 1));
    }
    const ToolCall call = X264CallBuilder::createX264Call(script, settings, &dropped);
    for (const QString &line : qAsConst(dropped))
        warning(QLatin1Char(' ') + line);
    work.encodedFile = X264CallBuilder::outputFileFor(script);
    work.encoder = settings;
    information(tr("encoding next file,..."));
    encoder.piece = piece;
    encoder.percent = 0;
    encoder.x264->encode(call, m_context.plan.pieces.at(piece).outputFrames());
}

void EncodeStage::encoded(Encoder &encoder, int state)
{
    const int piece = encoder.piece;
    encoder.piece = -1;
    information(QLatin1Char(' ') + tr("x264 encoding finished,.."));
    if (state < 0) {
        if (m_failure.isEmpty() && !aborting()) {
            m_failure = encoder.x264->result().failureText();
            // The other encode is of no use now.
            for (Encoder &other : m_encoders) {
                if (other.x264->isRunning())
                    other.x264->abort();
            }
        }
        endWhenIdle();
        return;
    }
    m_context.checkAhead(piece, m_context.pieces.at(piece).encodedFile);
    m_framesDone += m_context.plan.pieces.at(piece).outputFrames();
    report();
    encodeNext(encoder);
}
