/*
 * Turns each split piece into a raw H.264 stream in the job's folder and gathers what the encode
 * needs: the stream's parameter sets, each edge's measured quantizer and bitrate, and the source's
 * tags. run() first extracts the first copy and every edge piece, one after another. It then runs,
 * in parallel, the remaining extractions and a sequential chain on the shared H264Parser that
 * reads the parameter sets and then each edge's slices. Tag extraction runs beside all of this.
 * Copies are cut down to their units where needed and made to start a sequence. Their parameter
 * sets are then repeated, either during extraction or through a shared future, and waitForCopies
 * blocks on those futures.
 */
#include "job/extract_stage.h"

#include "analysers/h264_parser.h"
#include "codec/h264_codec.h"
#include "codec/parameter_set_repeater.h"
#include "common/helpers.h"
#include "cutting/access_unit_selector.h"
#include "cutting/cut_plan.h"
#include "cutting/edge_quantizer.h"
#include "job/analyse_stage.h"
#include "job/job_services.h"
#include "job/raw_video_extractor.h"
#include "job/split_stage.h"
#include "job/task_tree.h"
#include "runners/mkv_tag_extractor.h"
#include "verify/verify.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace {

// x264's default I/P and P/B quantizer steps (--ipratio 1.4, --pbratio 1.3) in QP units.
constexpr double s_ipOffset = 2.9;
constexpr double s_pbOffset = 2.3;

} // namespace

ExtractStage::ExtractStage(JobServices &job, const Analysis &analysis, const CutPlan &plan,
                           const QList<SplitPiece> &split, QObject *parent)
    : JobStage(QStringLiteral("extract"), job, parent), m_analysis(analysis), m_plan(plan), m_split(split),
      m_parser(new H264Parser(this)), m_tagExtractor(new MkvTagExtractor(this))
{
    // Following the tag extractor ties its messages and faults to this stage.
    follow(m_tagExtractor);
    connect(m_parser, &H264Parser::sendInfos, this, &ExtractStage::information);
}

double ExtractStage::work() const
{
    // For example, 1000 copied and 200 encoded frames weigh 1 + 1200 × 0.01 = 13.
    return 1.0 + (m_plan.copiedFrames() + m_plan.encodedFrames()) * 0.01;
}

void ExtractStage::run()
{
    const QList<PlanPiece> &pieces = m_plan.pieces;
    // Both are reset so that a second run starts from nothing; m_extracted stops a split file from
    // being extracted twice.
    m_extraction = Extraction();
    m_extracted.clear();
    // Re-encoded pieces too: their slices tell the quality the edge must match.
    QList<int> edges;
    // Index of the first non-Encode piece, or -1 when every piece is an edge.
    int firstCopy = -1;
    for (int i = 0; i < pieces.size(); ++i) {
        m_extraction.pieces << ExtractedPiece();
        if (pieces.at(i).kind == PlanPiece::Kind::Encode)
            edges << i;
        else if (firstCopy < 0)
            firstCopy = i;
    }
    // What the stream reader reads comes first: the first copy, whose parameter sets the edges reproduce, and
    // the edges' pieces; it runs while the other copies are extracted.
    QList<int> beforeParsing;
    if (firstCopy >= 0)
        beforeParsing << firstCopy;
    beforeParsing += edges;
    QList<Task *> first;
    for (const int piece : qAsConst(beforeParsing))
        first << extractStep(piece);
    // The parameter read heads its chain and runs only after the first group is done, so the files
    // it reads already exist.
    QList<Task *> parsing{parametersStep()};
    for (const int piece : qAsConst(edges))
        parsing << edgeStep(piece);
    QList<Task *> rest;
    for (int i = 0; i < pieces.size(); ++i) {
        // Pieces already extracted in the first group are skipped here, so each index gets exactly
        // one extract step.
        if (!beforeParsing.contains(i))
            rest << extractStep(i);
    }
    using Mode = TaskGroup::Mode;
    // The source's tags are read meanwhile.
    auto *steps = new TaskGroup(
        Mode::Parallel,
        {new TaskGroup(Mode::Sequential,
                       first << new TaskGroup(Mode::Parallel, {new TaskGroup(Mode::Sequential, rest),
                                                               new TaskGroup(Mode::Sequential, parsing)})),
         tagsStep()},
        0);
    runSteps(steps);
}

int ExtractStage::piecesOfSplitFile(const QString &file) const
{
    // Counts plan pieces cut from the same split file, such as a copied head and its edge.
    return int(std::count_if(m_split.cbegin(), m_split.cend(),
                             [&file](const SplitPiece &piece) { return piece.splitFile == file; }));
}

Task *ExtractStage::extractStep(int piece)
{
    // Each extraction weighs 1.0 in the group's progress; a non-empty error fails the step.
    return new FunctionTask(
        [this, piece] {
            const QString error = extract(piece);
            return error.isEmpty() ? StageResult::ok() : StageResult::failed(error);
        },
        1.0);
}

QString ExtractStage::extract(int index)
{
    ExtractedPiece &work = m_extraction.pieces[index];
    const QString piece = m_split.at(index).splitFile;
    // The raw name comes from the split file's base name, so pieces sharing a split file share one
    // raw file.
    const QString raw = m_job.pathInFolder(baseNameOf(piece) + QStringLiteral(".264"));
    if (m_plan.pieces.at(index).kind == PlanPiece::Kind::Copy)
        work.rawVideo = raw;
    else
        work.edgeSource = raw;
    // -1 means parameter sets were not repeated during extraction, so readyCopyAhead must repeat
    // them later.
    int repeatedAtExtraction = -1;
    // A group's copied head and its edge come from one piece: it is extracted once.
    if (!m_extracted.contains(piece)) {
        m_extracted << piece;
        // A whole copy gets its key frames' parameter sets as it is written, instead of in a second
        // pass over it; heads and copies with leading pictures are cut down to their units first.
        const PlanPiece &planned = m_plan.pieces.at(index);
        // Only a copy that is not a head, has no leading pictures and is the sole user of its
        // split file can have its parameter sets repeated while it is written.
        const bool wholeCopy = planned.kind == PlanPiece::Kind::Copy && !planned.isHead() &&
                               planned.leading == 0 && piecesOfSplitFile(piece) == 1;
        int repeated = 0;
        QString error;
        if (!RawVideoExtractor::extract(piece, raw, &error, wholeCopy ? &repeated : nullptr))
            return error;
        repeatedAtExtraction = wholeCopy ? repeated : -1;
        information(QLatin1Char(' ') + tr("extracted the video of %1 to %2").arg(piece, raw));
    }
    // A copy drops what it must not carry and starts with an IDR picture.
    const PlanPiece &planned = m_plan.pieces.at(index);
    // Edge pieces need only their raw stream; the unit selection and renumbering below apply to
    // copies alone.
    if (planned.kind != PlanPiece::Kind::Copy)
        return QString();
    if (planned.leading > 0 || planned.isHead()) {
        if (const QString error = selectUnits(index); !error.isEmpty())
            return error;
    }
    if (const QString error = renumberCopy(index); !error.isEmpty())
        return error;
    // A renumbered copy is also asked to be compared after writing; heads are checked either way.
    readyCopyAhead(index, m_extraction.pieces.at(index).renumbered, repeatedAtExtraction);
    return QString();
}

Task *ExtractStage::parametersStep()
{
    return new WorkerTask(
        m_parser,
        [this]() -> std::optional<StageResult> {
            // The parameter sets of the first copied piece, else of the first edge's source.
            QString first;
            // Any copied piece's stream is preferred over an edge source; the second loop runs
            // only when no copy has one.
            for (const ExtractedPiece &work : qAsConst(m_extraction.pieces)) {
                if (first.isEmpty() && !work.rawVideo.isEmpty())
                    first = work.rawVideo;
            }
            for (const ExtractedPiece &work : qAsConst(m_extraction.pieces)) {
                if (first.isEmpty() && !work.edgeSource.isEmpty())
                    first = work.edgeSource;
            }
            // With nothing extracted, the step succeeds without parsing and the parameters keep
            // their defaults.
            if (first.isEmpty())
                return StageResult::ok();
            m_parser->analyse(first);
            return std::nullopt;
        },
        [this](int state) {
            // A failed parse only warns (see parsed), so the step always succeeds.
            parsed(state);
            return StageResult::ok();
        });
}

Task *ExtractStage::edgeStep(int piece)
{
    return new WorkerTask(
        m_parser,
        [this, piece]() -> std::optional<StageResult> {
            m_parser->analyse(m_extraction.pieces.at(piece).edgeSource, true);
            return std::nullopt;
        },
        [this, piece](int state) {
            // As with the parameter read, a failed slice read is only a warning and does not fail
            // the step.
            edgeParsed(piece, state);
            return StageResult::ok();
        });
}

Task *ExtractStage::tagsStep()
{
    return new ToolTask(
        m_tagExtractor,
        [this](ToolRunner &) -> std::optional<StageResult> {
            m_tagExtractor->extract(m_analysis.source.path,
                                    m_job.pathInFolder(QStringLiteral("source_tags.xml")));
            return std::nullopt;
        },
        [this](int state) {
            tagsExtracted(state);
            return StageResult::ok();
        });
}

void ExtractStage::tagsExtracted(int state)
{
    // The video track's and the segment's tags go into the output; without them the cut is still right.
    const VideoTrackProperties &video = m_analysis.source.videoTrack;
    Extraction &extraction = m_extraction;
    extraction.videoTagsFile.clear();
    extraction.globalTagsFile.clear();
    QFile all(m_job.pathInFolder(QStringLiteral("source_tags.xml")));
    // A source without tags leaves no file.
    if (state < 0 || (all.exists() && !all.open(QIODevice::ReadOnly))) {
        warning(tr("couldn't read the tags of %1").arg(m_analysis.source.path) +
                (state < 0 ? QLatin1String(": ") + m_tagExtractor->result().failureText() : QString()));
        return;
    }
    extraction.sourceTags = all.isOpen() ? MkvTagExtractor::readWritten(all) : QByteArray();
    // Returns the written file's name, or an empty name when there are no tags or the write is
    // short or fails, so an empty name means no tags file.
    const auto keep = [this](const QByteArray &tags, const QString &name, const QString &what) {
        QFile own(m_job.pathInFolder(name));
        if (tags.isEmpty() || !own.open(QIODevice::WriteOnly) || own.write(tags) != tags.size())
            return QString();
        information(QLatin1Char(' ') + tr("tags of the %1: %2").arg(what, own.fileName()));
        return own.fileName();
    };
    // A list that cannot be read is the source's fault, not one track's.
    QString error;
    // An unreadable list stops both the segment's tags and the video track's tags from being kept.
    const QByteArray global = MkvTagExtractor::globalTags(*extraction.sourceTags, &error);
    if (!error.isEmpty()) {
        warning(tr("the tags of %1 are not kept: %2").arg(m_analysis.source.path, error));
        return;
    }
    // Without a track uid, the video's tags cannot be selected, and no video tags file is made.
    if (!video.uid.isEmpty())
        extraction.videoTagsFile = keep(MkvTagExtractor::trackTags(*extraction.sourceTags, video.uid),
                                        QStringLiteral("video_tags.xml"), tr("video track"));
    extraction.globalTagsFile = keep(global, QStringLiteral("global_tags.xml"), tr("segment"));
}

QString ExtractStage::selectUnits(int index)
{
    const PlanPiece &piece = m_plan.pieces.at(index);
    const int leading = piece.leading;
    QString raw = m_extraction.pieces.at(index).rawVideo;
    const QString split = m_split.at(index).splitFile;
    // When the split file is shared, the head works on its own copy, so the selection below leaves
    // the raw file that the edge reads untouched.
    if (piecesOfSplitFile(split) > 1) {
        // The edge on the same piece reads the whole group.
        const QString own = pathWithoutExtension(raw) + QStringLiteral("_head.264");
        // QFile::copy does not overwrite, so a leftover file from an earlier attempt is removed
        // first.
        QFile::remove(own);
        if (!QFile::copy(raw, own))
            return tr("Couldn't copy %1 to %2").arg(raw, own);
        raw = own;
        m_extraction.pieces[index].rawVideo = raw;
    }
    // Leading pictures, shown before the piece's first key frame, refer to the group before the piece.
    const FrameRanges keep =
        piece.isHead() ? piece.headUnits : FrameRanges{FrameRange{0, 1}, FrameRange{1 + leading, INT_MAX}};
    int units = 0;
    QString error;
    if (!AccessUnitSelector::select(raw, keep, &units, &error))
        return error;
    if (piece.isHead()) {
        information(QLatin1Char(' ') + tr("kept the head of %1: frames %2, %3 of %4 pictures")
                                           .arg(raw, rangeText(piece.firstServed(), piece.headEnd))
                                           .arg(piece.outputFrames())
                                           .arg(units));
    } else {
        information(QLatin1Char(' ') +
                    tr("dropped the %1 leading pictures of the first key frame of %2").arg(leading).arg(raw));
    }
    return QString();
}

QString ExtractStage::renumberCopy(int index)
{
    // A copy that starts at an open-GOP key frame would continue the sequence of the piece before it.
    const QString raw = m_extraction.pieces.at(index).rawVideo;
    int pictures = 0;
    QString reason;
    // Only Failed stops the piece with the reason. Rewritten marks the copy as renumbered,
    // AlreadyStarts needs nothing, and Unsupported keeps the stream as it is with a warning.
    switch (H264Codec::instance().makeSequenceStart(raw, &pictures, &reason)) {
    case BitstreamCodec::SequenceStart::Rewritten:
        m_extraction.pieces[index].renumbered = true;
        information(QLatin1Char(' ') +
                    tr("made the first key frame of %1 an IDR picture (%2 slice headers renumbered)")
                        .arg(raw)
                        .arg(pictures));
        return QString();
    case BitstreamCodec::SequenceStart::AlreadyStarts:
        return QString();
    case BitstreamCodec::SequenceStart::Unsupported:
        warning(tr("the first key frame of %1 stays as it was: %2").arg(raw, reason));
        return QString();
    case BitstreamCodec::SequenceStart::Failed:
        break;
    }
    return reason;
}

void ExtractStage::parsed(int state)
{
    information(QLatin1Char(' ') + tr("finished reading the parameter sets,.."));
    // On failure m_extraction.parameters keeps its previous value, and encoderSettings then uses
    // the analysed source's reference count.
    if (state < 0) {
        // The edges fall back to what MediaInfo reported.
        warning(tr("could not read the parameter sets: %1").arg(m_parser->failure()));
        return;
    }
    const StreamParameters parameters = m_parser->parameters();
    m_extraction.parameters = parameters;
    if (parameters.valid) {
        const auto line = [this](const QString &text) { information(QLatin1Char(' ') + text); };
        line(tr("reference frames: %1").arg(parameters.refFrames));
        line(tr("weighted p-frames: %1").arg(parameters.weightedP));
        line(tr("weighted b-frames: %1").arg(parameters.weightedB));
        line(tr("b-frames: %1").arg(parameters.bFrames));
        line(tr("qpMin: %1").arg(parameters.qpMin));
        line(tr("chroma offset: %1").arg(parameters.chromaOffset));
    }
}

void ExtractStage::edgeParsed(int index, int state)
{
    const PlanPiece &piece = m_plan.pieces.at(index);
    if (state < 0) {
        warning(tr("could not read the slices of piece %1: %2").arg(piece.number).arg(m_parser->failure()));
        return;
    }
    const SliceQuantizers &quantizers = m_parser->quantizers();
    EdgeSource &edge = m_extraction.pieces[index].edgeQuantizer;
    // The edge's quantizer is the parser's slice quantizers scaled by pScale with x264's I/P and
    // P/B steps.
    edge.qp = quantizers.pScale(s_ipOffset, s_pbOffset);
    edge.lossless =
        losslessEdge(m_parser->parameters().transformBypass, quantizers.highest, m_analysis.source.bitDepth);
    const auto average = [&quantizers](int type) {
        const double value = quantizers.average(type);
        return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', 1);
    };
    const int frames = piece.source.count();
    const double kbits = QFileInfo(m_extraction.pieces.at(index).edgeSource).size() * 8.0 / 1000.0;
    // For example, a 500,000-byte edge source of 100 frames gives kbits = 4000 and bitsPerFrame =
    // 40,000; at 25 fps the message reports 4000 × 25 / 100 = 1000 kbit/s.
    edge.bitsPerFrame = frames > 0 ? kbits * 1000 / frames : 0;
    information(QLatin1Char(' ') +
                tr("source of piece %1: %2 pictures, average quantizer I %3, P %4, B %5, %6 kbit/s")
                    .arg(piece.number)
                    .arg(quantizers.slices())
                    .arg(average(2), average(0), average(1))
                    .arg(frames > 0 ? kbits * m_analysis.source.fps() / frames : 0.0, 0, 'f', 0));
    if (edge.lossless)
        information(QLatin1Char(' ') +
                    tr("the source of piece %1 is lossless: its edge is encoded lossless").arg(piece.number));
}

void ExtractStage::readyCopyAhead(int piece, bool checkAfter, int repeatedAtExtraction)
{
    const QString file = m_extraction.pieces.at(piece).rawVideo;
    // A head is decoded ahead for errors only: its decoder then goes on after its join once the
    // output is written.
    const bool head = m_plan.pieces.at(piece).isHead();
    // A checker takes part only when the copy is renumbered or is a head; a request is built only
    // when there is a checker.
    std::shared_ptr<PieceChecker> checker = checkAfter || head ? m_job.pieceChecker : nullptr;
    PieceCheckRequest request =
        checker ? JobServices::checkRequest(m_plan, piece, file) : PieceCheckRequest();
    request.compared = checkAfter;
    // Parameter sets already repeated during extraction need no background work, so the future is
    // fulfilled on the spot with that count.
    if (repeatedAtExtraction >= 0) {
        if (checker)
            checker->add(request);
        std::promise<ReadiedCopy> done;
        done.set_value(ReadiedCopy{repeatedAtExtraction, QString()});
        m_extraction.pieces[piece].readied = done.get_future().share();
        return;
    }
    // The checker reads the file only once it is written.
    m_extraction.pieces[piece].readied =
        std::async(std::launch::async, [file, checker, request] {
            ReadiedCopy readied;
            ParameterSetRepeater::process(file, &readied.keyFramesGivenParameterSets, &readied.error);
            if (checker && readied.error.isEmpty())
                checker->add(request);
            return readied;
        }).share();
}

void ExtractStage::waitForCopies() const
{
    // Edges and failed extractions have no valid future and are skipped; every other copy is
    // waited for.
    for (const ExtractedPiece &piece : m_extraction.pieces) {
        if (piece.readied.valid())
            piece.readied.wait();
    }
}
