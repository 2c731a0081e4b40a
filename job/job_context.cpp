/*
 * Answers that depend on the analysed source, and the work done ahead of the mux. scanOrder,
 * interlacedFields and encoderSettings read the analysis and the parameter sets read at
 * extraction; encoderSettings also reads each piece's measured source quantizer. The optional
 * piece checker is fed the source frames after joins and each written piece. readyCopyAhead stores
 * a shared future in the piece, and waitForCopies waits on those futures, so it must run before
 * the job's folder is removed.
 */
#include "job/job_context.h"

#include "verify/verify.h"

#include "codec/parameter_set_repeater.h"
#include "cutting/edge_quantizer.h"

#include <QCoreApplication>

QString JobContext::sourceChange() const
{
    // No identity recorded (none taken, or dropped after delivery) means no change can be
    // reported.
    if (!sourceIdentity)
        return QString();
    const QString change = sourceIdentity->change(settings.source);
    if (change.isEmpty())
        return QString();
    return QCoreApplication::translate("JobContext", "the source changed during the job: %1").arg(change);
}

ScanOrder JobContext::scanOrder() const
{
    const QString chosen = settings.scanOrder;
    // An explicit choice other than "auto" wins over the analysis.
    if (!chosen.isEmpty() && chosen != QLatin1String("auto"))
        return scanOrderFromText(chosen);
    const QString analysed = m_source.scanType;
    // MBAFF streams are cut as top field first.
    if (analysed == QLatin1String("MBAFF"))
        return ScanOrder::TopFieldFirst;
    return scanOrderFromText(analysed);
}

bool JobContext::interlacedFields() const
{
    const QString analysed = m_source.scanType;
    // An empty (unknown) scan type counts as not interlaced; MBAFF is excluded too, since its
    // fields are coded inside frames.
    return !analysed.isEmpty() && analysed != QLatin1String("progressive") &&
           analysed != QLatin1String("MBAFF");
}

EncoderSettings JobContext::encoderSettings(int piece) const
{
    const SourceInfo &source = m_source;
    const StreamParameters &parameters = extraction.parameters;
    EncoderSettings settings;
    settings.profileLevel = source.profileLevel;
    settings.x264Settings = source.x264Settings;
    settings.cabac = source.cabac;
    // Uses the reference count from the stream's parameter sets when they were read, else the
    // analysis's.
    settings.refFrames = parameters.valid ? parameters.refFrames : source.refFrames;
    settings.scanOrder = scanOrder();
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
    // Bit depth never drops below 8: a source reporting 0 or 8 gets 8, while 10 stays 10.
    settings.bitDepth = source.bitDepth > 8 ? source.bitDepth : 8;
    settings.parameters = parameters;
    const EdgeSource edge =
        piece >= 0 && piece < pieces.size() ? pieces.at(piece).edgeQuantizer : EdgeSource();
    settings.lossless = edge.lossless;
    // A negative qp means the source's quantizer is unknown, so settings.qp keeps its default.
    if (edge.qp < 0)
        return settings;
    const int samples = parameters.frameSamples();
    // Bits per frame become bits per frame sample: 400000 bits over 2073600 samples gives about
    // 0.19; with no samples known, 0 is passed.
    settings.qp = edgeQuantizer(edge.qp, samples > 0 ? edge.bitsPerFrame / samples : 0);
    return settings;
}

void JobContext::startCheckingAhead()
{
    // Only sparse checking gets a checker here; a second call keeps the existing one.
    if (settings.verify == VerifyMode::Sparse && !pieceChecker)
        pieceChecker = std::make_shared<PieceChecker>(settings.source);
}

void JobContext::checkJoinsAhead()
{
    if (!pieceChecker)
        return;
    QVector<int> frames;
    // The plan's very first kept range has no join before it; every later range of a copy piece
    // starts right after one.
    bool first = true;
    for (const PlanPiece &piece : plan.pieces) {
        for (const FrameRange &range : piece.keptSourceRanges()) {
            if (!first && piece.kind == PlanPiece::Kind::Copy) {
                // Takes up to framesAroundJoin frames from the range's start; a shorter range
                // gives all of its frames.
                for (int frame = range.start;
                     frame < qMin(range.end, range.start + VerifyRequest::framesAroundJoin); ++frame)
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
        // Ranges are half-open, so start through end - 1 are listed.
        for (int frame = range.start; frame < range.end; ++frame)
            request.sourceFrames << frame;
    }
    return request;
}

void JobContext::readyCopyAhead(int piece, bool checkAfter, int repeatedAtExtraction)
{
    const QString file = pieces.at(piece).rawVideo;
    // A head is decoded ahead for errors only: its decoder then goes on after its join once the
    // output is written.
    const bool head = plan.pieces.at(piece).isHead();
    // A copy that is neither compared nor a head gets no checker and an empty request.
    std::shared_ptr<PieceChecker> checker = checkAfter || head ? pieceChecker : nullptr;
    PieceCheckRequest request = checker ? checkRequest(piece, file) : PieceCheckRequest();
    request.compared = checkAfter;
    // When the parameter sets were already repeated at extraction, no thread is needed: the future
    // is made ready with that count at once, and the checker gets the file immediately.
    if (repeatedAtExtraction >= 0) {
        if (checker)
            checker->add(request);
        std::promise<ReadiedCopy> done;
        done.set_value(ReadiedCopy{repeatedAtExtraction, QString()});
        pieces[piece].readied = done.get_future().share();
        return;
    }
    // The checker reads the file only once it is written.
    pieces[piece].readied =
        std::async(std::launch::async, [file, checker, request] {
            ReadiedCopy readied;
            // An error from the repeater skips the check and travels to the mux in the future's
            // result.
            ParameterSetRepeater::process(file, &readied.keyFramesGivenParameterSets, &readied.error);
            if (checker && readied.error.isEmpty())
                checker->add(request);
            return readied;
        }).share();
}

void JobContext::waitForCopies()
{
    for (const PieceWork &piece : qAsConst(pieces)) {
        // Pieces never readied hold an invalid future, and waiting on one is undefined, so they
        // are skipped.
        if (piece.readied.valid())
            piece.readied.wait();
    }
}
