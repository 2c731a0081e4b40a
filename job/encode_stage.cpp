/*
 * Builds and runs the x264 re-encodes of the plan's Encode pieces. run() gives every plan piece an
 * empty EncodedPiece, orders the Encode pieces by encodeCost, largest first, and puts one ToolTask
 * per piece into a parallel TaskGroup created with 2 as its third argument. Each step takes its
 * settings from encoderSettings, which combines the analysed source with the parameter sets and
 * edge quantizer that the extract stage measured. When a step's x264 succeeds, its encoded file
 * goes to checkAhead.
 */
#include "job/encode_stage.h"

#include "cutting/cut_plan.h"
#include "cutting/edge_quantizer.h"
#include "cutting/encoder_settings.h"
#include "cutting/x264_call_builder.h"
#include "job/analyse_stage.h"
#include "job/extract_stage.h"
#include "job/job_services.h"
#include "job/split_stage.h"
#include "job/task_tree.h"
#include "runners/x264_caller.h"

#include <algorithm>

EncodeStage::EncodeStage(JobServices &job, const Analysis &analysis, const CutPlan &plan,
                         const QList<SplitPiece> &split, const Extraction &extraction, QObject *parent)
    : JobStage(QStringLiteral("encode"), job, parent), m_analysis(analysis), m_plan(plan), m_split(split),
      m_extraction(extraction)
{
}

EncoderSettings EncodeStage::encoderSettings(int piece) const
{
    const SourceInfo &source = m_analysis.source;
    const StreamParameters &parameters = m_extraction.parameters;
    EncoderSettings settings;
    settings.profileLevel = source.profileLevel;
    settings.x264Settings = source.x264Settings;
    settings.cabac = source.cabac;
    // The parsed stream's reference count is used only when the parser produced valid parameters;
    // otherwise the analysed source's value is used.
    settings.refFrames = parameters.valid ? parameters.refFrames : source.refFrames;
    settings.scanOrder = m_analysis.scanOrder;
    settings.weightedP = parameters.weightedP;
    settings.weightedB = parameters.weightedB;
    settings.bFrames = parameters.bFrames;
    settings.qpMin = parameters.qpMin;
    settings.chromaOffset = parameters.chromaOffset;
    settings.minKeyInt = source.minKeyInt;
    settings.maxKeyInt = source.maxKeyInt;
    settings.averageKeyFrameDistance = source.averageKeyFrameDistance();
    settings.frameRate = source.frameRate;
    settings.aspectRatio = source.aspectRatio;
    // Any depth of 8 or less, including an unknown 0, is encoded as 8 bit.
    settings.bitDepth = source.bitDepth > 8 ? source.bitDepth : 8;
    settings.parameters = parameters;
    // value() yields a default EdgeSource when the extraction has no entry for the piece.
    const EdgeSource edge = m_extraction.pieces.value(piece).edgeQuantizer;
    settings.lossless = edge.lossless;
    // A negative measured quantizer leaves settings.qp as EncoderSettings sets it.
    if (edge.qp < 0)
        return settings;
    const int samples = parameters.frameSamples();
    // frameSamples() of zero would divide by zero, so the bits-per-sample argument becomes 0
    // instead.
    settings.qp = edgeQuantizer(edge.qp, samples > 0 ? edge.bitsPerFrame / samples : 0);
    return settings;
}

double EncodeStage::encodeCost(const PlanPiece &piece)
{
    // Each frame before the first kept one is decoded, at about a tenth of what encoding a frame takes.
    const int leadIn = piece.trims.isEmpty() ? 0 : piece.trims.first().offset;
    // For example, a piece with 250 output frames whose first trim has offset 40 costs 250 + 40 /
    // 10 = 254.
    return piece.outputFrames() + leadIn / 10.0;
}

double EncodeStage::work() const
{
    // x264 dominates the job: each frame it encodes is the unit of work.
    return 1.0 + m_plan.encodedFrames();
}

void EncodeStage::run()
{
    const QList<PlanPiece> &pieces = m_plan.pieces;
    QList<int> edges;
    // One entry per plan piece, copies included, so pieces() can be indexed by plan position.
    m_pieces = QList<EncodedPiece>();
    for (int i = 0; i < pieces.size(); ++i) {
        m_pieces << EncodedPiece();
        if (pieces.at(i).kind == PlanPiece::Kind::Encode)
            edges << i;
    }
    // The longest first: the short ones fill in at the end, when the other encode would run alone.
    std::stable_sort(edges.begin(), edges.end(),
                     [&pieces](int a, int b) { return encodeCost(pieces.at(a)) > encodeCost(pieces.at(b)); });
    // With more than one edge, each x264 is limited to one thread, so two encodes can share the
    // processors.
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
    // Following the runner lets the stage see its messages and faults.
    follow(x264);
    connect(x264, &ToolRunner::finished, this,
            [this] { information(QLatin1Char(' ') + tr("x264 encoding finished,..")); });
    const int frames = m_plan.pieces.at(piece).outputFrames();
    auto *step = new ToolTask(
        x264,
        [this, piece, sideBySide, frames, x264](ToolRunner &) -> std::optional<StageResult> {
            const QString script = m_split.at(piece).segmentScript;
            information(QLatin1Char(' ') + tr("creating x264 reencode call for: %1").arg(script));
            // What the source says of its settings is data: what x264 would not take as meant is dropped.
            QStringList dropped;
            EncoderSettings settings = encoderSettings(piece);
            if (sideBySide)
                settings.threads = 1;
            if (settings.qp >= 0) {
                information(QLatin1Char(' ') +
                            tr("edge quantizer %1 for source slices at %2")
                                .arg(settings.qp)
                                .arg(m_extraction.pieces.at(piece).edgeQuantizer.qp, 0, 'f', 1));
            }
            const ToolCall call = X264CallBuilder::createX264Call(script, settings, &dropped);
            for (const QString &line : qAsConst(dropped))
                warning(QLatin1Char(' ') + line);
            // The output name comes from the script name and is recorded before x264 starts, so
            // the done handler can pass it to checkAhead.
            m_pieces[piece].encodedFile = X264CallBuilder::outputFileFor(script);
            information(tr("encoding next file,..."));
            x264->encode(call, frames);
            return std::nullopt;
        },
        [this, piece, x264](int state) {
            // A negative state means x264 failed; failure() builds the stage result from that
            // runner.
            if (state < 0)
                return failure(*x264);
            m_job.checkAhead(m_plan, piece, m_pieces.at(piece).encodedFile);
            return StageResult::ok();
        },
        frames);
    // Parenting the runner to its step frees it together with the step.
    x264->setParent(step);
    return step;
}
