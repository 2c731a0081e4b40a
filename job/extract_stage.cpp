#include "job/extract_stage.h"

#include "analysers/h264_parser.h"
#include "codec/idr_rewriter.h"
#include "common/helpers.h"
#include "cutting/access_unit_selector.h"
#include "cutting/edge_quantizer.h"
#include "job/job_context.h"
#include "job/raw_video_extractor.h"
#include "runners/mkv_tag_extractor.h"

#include <QFile>
#include <QFileInfo>

#include <climits>

namespace {

// x264's default I/P and P/B quantizer steps (--ipratio 1.4, --pbratio 1.3) in QP units.
constexpr double s_ipOffset = 2.9;
constexpr double s_pbOffset = 2.3;

} // namespace

ExtractStage::ExtractStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("extract"), context, parent), m_parser(new H264Parser(this)),
      m_tagExtractor(new MkvTagExtractor(this))
{
    connect(m_tagExtractor, &ToolRunner::sendInfos, this, &ExtractStage::information);
    connect(m_tagExtractor, &ToolRunner::finished, this, &ExtractStage::tagsExtracted);
    connect(m_parser, &H264Parser::sendInfos, this, &ExtractStage::information);
    connect(m_parser, &H264Parser::finished, this, &ExtractStage::parsed);
}

double ExtractStage::work() const
{
    return 1.0 + (m_context.plan.copiedFrames() + m_context.plan.encodedFrames()) * 0.01;
}

void ExtractStage::start()
{
    const QList<PlanPiece> &pieces = m_context.plan.pieces;
    JobFiles &files = m_context.files;
    files.rawVideoFiles = QStringList();
    files.edgeSourceFiles = QStringList();
    files.renumberedCopies = QList<bool>();
    m_context.edgeSources.clear();
    m_context.sourceTags.reset();
    m_pending.clear();
    m_edges.clear();
    m_extracted.clear();
    m_beforeParsing.clear();
    // Re-encoded pieces too: their slices tell the quality the edge must match.
    int firstCopy = -1;
    for (int i = 0; i < pieces.size(); ++i) {
        files.rawVideoFiles << QString();
        files.edgeSourceFiles << QString();
        files.renumberedCopies << false;
        m_context.edgeSources << JobContext::EdgeSource();
        if (pieces.at(i).kind == PlanPiece::Kind::Encode)
            m_edges << i;
        else if (firstCopy < 0)
            firstCopy = i;
    }
    // What the stream reader reads comes first: the first copy, whose parameter sets the edges reproduce, and
    // the edges' pieces; it runs while the other copies are extracted.
    if (firstCopy >= 0)
        m_beforeParsing << firstCopy;
    m_beforeParsing += m_edges;
    m_pending = m_beforeParsing;
    for (int i = 0; i < pieces.size(); ++i) {
        if (!m_pending.contains(i))
            m_pending << i;
    }
    m_total = m_pending.size();
    m_parametersRead = false;
    m_parsing = Parsing::NotStarted;
    m_parsedPiece = -1;
    m_extractionDone = false;
    m_failed = false;
    m_tagsRead = false;
    // The source's tags are read meanwhile.
    m_tagExtractor->extract(m_context.source.path, m_context.pathInFolder(QStringLiteral("source_tags.xml")));
    extractNext();
}

void ExtractStage::abort()
{
    setAborting();
    if (!stopTools())
        finish(StageResult::aborted());
}

bool ExtractStage::stopTools()
{
    const bool running = m_parser->isRunning() || m_tagExtractor->isRunning();
    if (m_parser->isRunning())
        m_parser->abort();
    if (m_tagExtractor->isRunning())
        m_tagExtractor->abort();
    return running;
}

bool ExtractStage::endedByAbort()
{
    if (!aborting())
        return false;
    if (!m_parser->isRunning() && !m_tagExtractor->isRunning())
        finish(StageResult::aborted());
    return true;
}

void ExtractStage::extractNext()
{
    if (m_total > 0)
        emit progressed(double(m_total - m_pending.size()) / (m_total + 1));
    if (m_parsing == Parsing::NotStarted && m_pending.size() <= m_total - m_beforeParsing.size())
        parseNext();
    if (m_pending.isEmpty()) {
        m_extractionDone = true;
        finishWhenDone();
        return;
    }
    m_current = m_pending.takeFirst();
    const QString piece = m_context.files.splitFiles.at(m_current);
    const QString raw = m_context.pathInFolder(baseNameOf(piece) + QStringLiteral(".264"));
    if (m_context.plan.pieces.at(m_current).kind == PlanPiece::Kind::Copy)
        m_context.files.rawVideoFiles[m_current] = raw;
    else
        m_context.files.edgeSourceFiles[m_current] = raw;
    m_repeatedAtExtraction = -1;
    // A group's copied head and its edge come from one piece: it is extracted once.
    if (m_extracted.contains(piece)) {
        prepare();
        return;
    }
    m_extracted << piece;
    // A whole copy gets its key frames' parameter sets as it is written, instead of in a second pass
    // over it; heads and copies with leading pictures are cut down to their units first.
    const PlanPiece &planned = m_context.plan.pieces.at(m_current);
    const bool wholeCopy = planned.kind == PlanPiece::Kind::Copy && !planned.isHead() &&
                           planned.leading == 0 && m_context.files.splitFiles.count(piece) == 1;
    int repeated = 0;
    QString error;
    if (!RawVideoExtractor::extract(piece, raw, &error, wholeCopy ? &repeated : nullptr)) {
        failExtraction(error);
        return;
    }
    m_repeatedAtExtraction = wholeCopy ? repeated : -1;
    information(QLatin1Char(' ') + tr("extracted the video of %1 to %2").arg(piece, raw));
    // One piece per turn of the event loop, so that an abort and the stream reader's end are heard in
    // between.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!aborting())
                prepare();
        },
        Qt::QueuedConnection);
}

void ExtractStage::failExtraction(const QString &reason)
{
    // The stream reader may be reading a piece meanwhile; it ends with the stage, and its end starts nothing.
    m_failed = true;
    stopTools();
    fail(reason);
}

void ExtractStage::parseNext()
{
    m_parsing = Parsing::Running;
    if (!m_parametersRead) {
        // The parameter sets of the first copied piece, else of the first edge's source.
        QString first;
        for (const QStringList *list : {&m_context.files.rawVideoFiles, &m_context.files.edgeSourceFiles}) {
            for (const QString &raw : *list) {
                if (first.isEmpty() && !raw.isEmpty())
                    first = raw;
            }
        }
        m_parametersRead = true;
        if (!first.isEmpty()) {
            m_parsedPiece = -1;
            m_parser->analyse(first);
            return;
        }
    }
    if (!m_edges.isEmpty()) {
        m_parsedPiece = m_edges.takeFirst();
        m_parser->analyse(m_context.files.edgeSourceFiles.at(m_parsedPiece), true);
        return;
    }
    m_parsing = Parsing::Done;
    finishWhenDone();
}

void ExtractStage::finishWhenDone()
{
    if (m_extractionDone && m_parsing == Parsing::Done && m_tagsRead)
        succeed();
}

void ExtractStage::tagsExtracted(int state)
{
    if (m_failed || endedByAbort())
        return;
    m_tagsRead = true;
    // The video track's and the segment's tags go into the output; without them the cut is still right.
    VideoTrackProperties &video = m_context.source.videoTrack;
    video.tagsFile.clear();
    m_context.files.globalTagsFile.clear();
    QFile all(m_context.pathInFolder(QStringLiteral("source_tags.xml")));
    // A source without tags leaves no file.
    if (state < 0 || (all.exists() && !all.open(QIODevice::ReadOnly))) {
        warning(tr("couldn't read the tags of %1").arg(m_context.source.path));
        finishWhenDone();
        return;
    }
    m_context.sourceTags = all.isOpen() ? MkvTagExtractor::readWritten(all) : QByteArray();
    const auto keep = [this](const QByteArray &tags, const QString &name, const QString &what) {
        QFile own(m_context.pathInFolder(name));
        if (tags.isEmpty() || !own.open(QIODevice::WriteOnly) || own.write(tags) != tags.size())
            return QString();
        information(QLatin1Char(' ') + tr("tags of the %1: %2").arg(what, own.fileName()));
        return own.fileName();
    };
    // A list that cannot be read is the source's fault, not one track's.
    QString error;
    const QByteArray global = MkvTagExtractor::globalTags(*m_context.sourceTags, &error);
    if (!error.isEmpty()) {
        warning(tr("the tags of %1 are not kept: %2").arg(m_context.source.path, error));
        finishWhenDone();
        return;
    }
    if (!video.uid.isEmpty())
        video.tagsFile = keep(MkvTagExtractor::trackTags(*m_context.sourceTags, video.uid),
                              QStringLiteral("video_tags.xml"), tr("video track"));
    m_context.files.globalTagsFile = keep(global, QStringLiteral("global_tags.xml"), tr("segment"));
    finishWhenDone();
}

void ExtractStage::prepare()
{
    const PlanPiece &piece = m_context.plan.pieces.at(m_current);
    if (piece.kind != PlanPiece::Kind::Copy) {
        extractNext();
        return;
    }
    if (piece.leading > 0 || piece.isHead()) {
        if (!selectUnits())
            return;
    }
    if (!renumberCopy())
        return;
    m_context.readyCopyAhead(m_current, m_context.files.rawVideoFiles.at(m_current),
                             m_context.files.renumberedCopies.value(m_current), m_repeatedAtExtraction);
    extractNext();
}

bool ExtractStage::selectUnits()
{
    const PlanPiece &piece = m_context.plan.pieces.at(m_current);
    const int leading = piece.leading;
    QString raw = m_context.files.rawVideoFiles.at(m_current);
    const QString split = m_context.files.splitFiles.at(m_current);
    if (m_context.files.splitFiles.count(split) > 1) {
        // The edge on the same piece reads the whole group.
        const QString own = pathWithoutExtension(raw) + QStringLiteral("_head.264");
        QFile::remove(own);
        if (!QFile::copy(raw, own)) {
            failExtraction(tr("Couldn't copy %1 to %2").arg(raw, own));
            return false;
        }
        raw = own;
        m_context.files.rawVideoFiles[m_current] = raw;
    }
    // Leading pictures, shown before the piece's first key frame, refer to the group before the piece.
    const FrameRanges keep =
        piece.isHead() ? piece.headUnits : FrameRanges{FrameRange{0, 1}, FrameRange{1 + leading, INT_MAX}};
    int units = 0;
    QString error;
    if (!AccessUnitSelector::select(raw, keep, &units, &error)) {
        failExtraction(error);
        return false;
    }
    if (piece.isHead()) {
        information(QLatin1Char(' ') + tr("kept the head of %1: frames %2, %3 of %4 pictures")
                                           .arg(raw, rangeText(piece.firstServed(), piece.headEnd))
                                           .arg(piece.outputFrames())
                                           .arg(units));
    } else {
        information(QLatin1Char(' ') +
                    tr("dropped the %1 leading pictures of the first key frame of %2").arg(leading).arg(raw));
    }
    return true;
}

bool ExtractStage::renumberCopy()
{
    // A copy that starts at an open-GOP key frame would continue the sequence of the piece before it.
    const QString raw = m_context.files.rawVideoFiles.at(m_current);
    int pictures = 0;
    QString reason;
    switch (IdrRewriter::process(raw, &pictures, &reason)) {
    case IdrRewriter::Outcome::Rewritten:
        m_context.files.renumberedCopies[m_current] = true;
        information(QLatin1Char(' ') +
                    tr("made the first key frame of %1 an IDR picture (%2 slice headers renumbered)")
                        .arg(raw)
                        .arg(pictures));
        return true;
    case IdrRewriter::Outcome::AlreadyIdr:
        return true;
    case IdrRewriter::Outcome::Unsupported:
        warning(tr("the first key frame of %1 stays as it was: %2").arg(raw, reason));
        return true;
    case IdrRewriter::Outcome::Failed:
        break;
    }
    failExtraction(reason);
    return false;
}

void ExtractStage::parsed(int state)
{
    if (m_failed || endedByAbort())
        return;
    if (m_parsedPiece >= 0) {
        edgeParsed(state);
        parseNext();
        return;
    }
    information(QLatin1Char(' ') + tr("finished reading the parameter sets,.."));
    if (state < 0) {
        // The edges fall back to what MediaInfo reported.
        warning(tr("could not read the parameter sets: %1").arg(m_parser->failure()));
        parseNext();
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
    parseNext();
}

void ExtractStage::edgeParsed(int state)
{
    const PlanPiece &piece = m_context.plan.pieces.at(m_parsedPiece);
    if (state < 0) {
        warning(tr("could not read the slices of piece %1: %2").arg(piece.number).arg(m_parser->failure()));
        return;
    }
    const SliceQuantizers &quantizers = m_parser->quantizers();
    JobContext::EdgeSource &edge = m_context.edgeSources[m_parsedPiece];
    edge.qp = quantizers.pScale(s_ipOffset, s_pbOffset);
    edge.lossless =
        losslessEdge(m_parser->parameters().transformBypass, quantizers.highest, m_context.source.bitDepth);
    const auto average = [&quantizers](int type) {
        const double value = quantizers.average(type);
        return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', 1);
    };
    const int frames = piece.source.count();
    const double kbits = QFileInfo(m_context.files.edgeSourceFiles.at(m_parsedPiece)).size() * 8.0 / 1000.0;
    edge.bitsPerFrame = frames > 0 ? kbits * 1000 / frames : 0;
    information(QLatin1Char(' ') +
                tr("source of piece %1: %2 pictures, average quantizer I %3, P %4, B %5, %6 kbit/s")
                    .arg(piece.number)
                    .arg(quantizers.slices())
                    .arg(average(2), average(0), average(1))
                    .arg(frames > 0 ? kbits * m_context.source.fps() / frames : 0.0, 0, 'f', 0));
    if (edge.lossless)
        information(QLatin1Char(' ') +
                    tr("the source of piece %1 is lossless: its edge is encoded lossless").arg(piece.number));
}
