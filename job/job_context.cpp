#include "job/job_context.h"

#include "verify/piece_check.h"
#include "verify/verification.h"

#include "cutting/edge_quantizer.h"
#include "codec/parameter_set_repeater.h"

#include <QCoreApplication>

QString JobContext::sourceChange() const
{
    if (!sourceIdentity)
        return QString();
    const QString change = sourceIdentity->change(settings.source);
    if (change.isEmpty())
        return QString();
    return QCoreApplication::translate("JobContext", "the source changed during the job: %1").arg(change);
}

QString JobContext::scanOrder() const
{
    const QString chosen = settings.scanOrder;
    if (!chosen.isEmpty() && chosen != QLatin1String("auto"))
        return chosen;
    const QString analysed = source.scanType;
    // MBAFF streams are cut as top field first.
    if (analysed == QLatin1String("MBAFF"))
        return QStringLiteral("tff");
    if (analysed.isEmpty())
        return QStringLiteral("progressive");
    return analysed;
}

bool JobContext::interlacedFields() const
{
    const QString analysed = source.scanType;
    return !analysed.isEmpty() && analysed != QLatin1String("progressive") &&
           analysed != QLatin1String("MBAFF");
}

EncoderSettings JobContext::encoderSettings() const
{
    EncoderSettings settings;
    settings.profileLevel = source.profileLevel;
    settings.x264Settings = source.x264Settings;
    settings.cabac = source.cabac;
    settings.refFrames = source.parameters.valid ? source.parameters.refFrames : source.refFrames;
    settings.scanOrder = scanOrder();
    settings.weightedP = source.parameters.weightedP;
    settings.weightedB = source.parameters.weightedB;
    settings.bFrames = source.parameters.bFrames;
    settings.qpMin = source.parameters.qpMin;
    settings.chromaOffset = source.parameters.chromaOffset;
    settings.minKeyInt = source.minKeyInt;
    settings.maxKeyInt = source.maxKeyInt;
    settings.averageKeyFrameDistance = source.averageKeyFrameDistance();
    settings.fps = source.fps();
    settings.aspectRatio = source.aspectRatio;
    settings.bitDepth = source.bitDepth > 8 ? source.bitDepth : 8;
    settings.parameters = source.parameters;
    return settings;
}

EncoderSettings JobContext::encoderSettings(int piece) const
{
    EncoderSettings settings = encoderSettings();
    const EdgeSource edge = edgeSources.value(piece);
    settings.lossless = edge.lossless;
    if (edge.qp < 0)
        return settings;
    const int samples = source.parameters.frameSamples();
    settings.qp = edgeQuantizer(edge.qp, samples > 0 ? edge.bitsPerFrame / samples : 0);
    return settings;
}

void JobContext::startCheckingAhead()
{
    if (settings.verify == VerifyMode::Sparse && !pieceChecker)
        pieceChecker = std::make_shared<PieceChecker>(settings.source);
}

void JobContext::checkJoinsAhead()
{
    if (!pieceChecker)
        return;
    QVector<int> frames;
    bool first = true;
    for (const PlanPiece &piece : plan.pieces) {
        for (const FrameRange &range : piece.keptSourceRanges()) {
            if (!first && piece.kind == PlanPiece::Kind::Copy) {
                for (int frame = range.start;
                     frame < qMin(range.end, range.start + Verification::framesAroundJoin); ++frame)
                    frames << frame;
            }
            first = false;
        }
    }
    if (!frames.isEmpty())
        pieceChecker->addSourceFrames(frames);
}

void JobContext::checkAhead(int piece, const QString &file)
{
    if (pieceChecker)
        pieceChecker->add(checkRequest(piece, file));
}

PieceCheckRequest JobContext::checkRequest(int piece, const QString &file) const
{
    PieceCheckRequest request;
    request.piece = piece;
    request.file = file;
    request.reencoded = plan.pieces.at(piece).kind == PlanPiece::Kind::Encode;
    for (const FrameRange &range : plan.pieces.at(piece).keptSourceRanges()) {
        for (int frame = range.start; frame < range.end; ++frame)
            request.sourceFrames << frame;
    }
    return request;
}

void JobContext::readyCopyAhead(int piece, const QString &file, bool checkAfter, int repeatedAtExtraction)
{
    // A head is decoded ahead for errors only: its decoder then goes on after its join once the
    // output is written.
    const bool head = plan.pieces.at(piece).isHead();
    std::shared_ptr<PieceChecker> checker = checkAfter || head ? pieceChecker : nullptr;
    PieceCheckRequest request = checker ? checkRequest(piece, file) : PieceCheckRequest();
    request.compared = checkAfter;
    if (repeatedAtExtraction >= 0) {
        if (checker)
            checker->add(request);
        std::promise<ReadiedCopy> done;
        done.set_value(ReadiedCopy{repeatedAtExtraction, QString()});
        readiedCopies[piece] = done.get_future();
        return;
    }
    // The checker reads the file only once it is written.
    readiedCopies[piece] = std::async(std::launch::async, [file, checker, request] {
        ReadiedCopy readied;
        ParameterSetRepeater::process(file, &readied.keyFramesGivenParameterSets, &readied.error);
        if (checker && readied.error.isEmpty())
            checker->add(request);
        return readied;
    });
}

std::optional<JobContext::ReadiedCopy> JobContext::takeReadiedCopy(int piece)
{
    const auto found = readiedCopies.find(piece);
    if (found == readiedCopies.end())
        return std::nullopt;
    const ReadiedCopy readied = found->second.get();
    readiedCopies.erase(found);
    return readied;
}

void JobContext::waitForCopies()
{
    for (auto &copy : readiedCopies)
        copy.second.wait();
}
