#include "job/encode_stage.h"

#include "cutting/x264_call_builder.h"
#include "job/job_context.h"
#include "job/task_tree.h"
#include "runners/x264_caller.h"

#include <algorithm>

EncodeStage::EncodeStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("encode"), context, parent)
{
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
    QList<int> edges;
    for (int i = 0; i < pieces.size(); ++i) {
        m_context.pieces[i].encodedFile.clear();
        m_context.pieces[i].encoder.reset();
        if (pieces.at(i).kind == PlanPiece::Kind::Encode)
            edges << i;
    }
    // The longest first: the short ones fill in at the end, when the other encode would run alone.
    std::stable_sort(edges.begin(), edges.end(),
                     [&pieces](int a, int b) { return encodeCost(pieces.at(a)) > encodeCost(pieces.at(b)); });
    const bool sideBySide = edges.size() > 1;
    QList<Task *> encodes;
    for (const int piece : qAsConst(edges))
        encodes << encodeStep(piece, sideBySide);
    auto *steps = new TaskGroup(TaskGroup::Mode::Parallel, encodes, 2);
    connect(steps, &Task::done, this, [this](const StageResult &result) {
        if (result.succeeded())
            information(tr("Finished all the video reencoding,..."));
    });
    runSteps(steps);
}

Task *EncodeStage::encodeStep(int piece, bool sideBySide)
{
    // Each encode has its own x264: two run side by side. The runner lives with the step, so the
    // stage still finds a runner's fault among its children.
    auto *x264 = new X264Caller;
    follow(x264);
    connect(x264, &ToolRunner::finished, this,
            [this] { information(QLatin1Char(' ') + tr("x264 encoding finished,..")); });
    const int frames = m_context.plan.pieces.at(piece).outputFrames();
    auto *step = new ToolTask(
        x264,
        [this, piece, sideBySide, frames, x264](ToolRunner &) -> std::optional<StageResult> {
            PieceWork &work = m_context.pieces[piece];
            const QString script = work.segmentScript;
            information(QLatin1Char(' ') + tr("creating x264 reencode call for: %1").arg(script));
            // What the source says of its settings is data: what x264 would not take as meant is dropped.
            QStringList dropped;
            EncoderSettings settings = m_context.encoderSettings(piece);
            if (sideBySide)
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
            x264->encode(call, frames);
            return std::nullopt;
        },
        [this, piece, x264](int state) {
            if (state < 0)
                return failure(*x264);
            m_context.checkAhead(piece, m_context.pieces.at(piece).encodedFile);
            return StageResult::ok();
        },
        frames);
    x264->setParent(step);
    return step;
}
