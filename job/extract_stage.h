#pragma once

#include "common/source_info.h"
#include "job/job_stage.h"

#include <QByteArray>
#include <QList>

#include <future>
#include <optional>

class H264Parser;
class MkvTagExtractor;
class TaskGroup;
struct Analysis;
struct CutPlan;
struct SplitPiece;

// A copy readied for the mux (parameter sets put before its key frames) on a thread of its own
// while the job goes on.
struct ReadiedCopy
{
    int keyFramesGivenParameterSets = 0;
    QString error; // empty when readied
};

// What the source spends on a re-encoded piece: its slices' quantizer on the P scale (-1 unknown)
// and its bits per frame.
struct EdgeSource
{
    double qp = -1;
    double bitsPerFrame = 0;
    bool lossless = false; // the source's slices there are lossless
};

// What the extraction made of one plan piece, inside the job's folder.
struct ExtractedPiece
{
    QString rawVideo;        // a copy's raw stream, readied for the mux
    QString edgeSource;      // an edge's raw stream of the source, whose slices tell its quality
    bool renumbered = false; // a copy whose first key frame was made an IDR picture
    EdgeSource edgeQuantizer;
    // A copy being readied ahead; not valid() when it was not.
    std::shared_future<ReadiedCopy> readied;
};

// What the extraction read and wrote: the pieces' raw streams, the stream's parameter sets and the
// source's tags, read once for every track of the output.
struct Extraction
{
    QList<ExtractedPiece> pieces; // one per plan piece, in the plan's order
    StreamParameters parameters;  // of the first kept piece; not valid when unread
    // The source's tags as mkvextract writes them, once read (at most 64 MiB; larger ones are refused).
    std::optional<QByteArray> sourceTags;
    QString videoTagsFile;  // the video track's own tags; empty for none
    QString globalTagsFile; // the source segment's tags; empty for none
};

// Writes the raw H.264 stream of every piece: first those of the first copy and of the re-encoded
// pieces, whose parameter sets (the edges must reproduce them) and slice quantizers (the edges' quality
// is matched to them) the stream reader then reads while the other pieces are written. The tags of the
// source's video track are read meanwhile.
class ExtractStage : public JobStage
{
    Q_OBJECT

public:
    ExtractStage(JobServices &job, const Analysis &analysis, const CutPlan &plan,
                 const QList<SplitPiece> &split, QObject *parent = nullptr);

    double work() const override;

    const Extraction &extraction() const { return m_extraction; }
    // Waits for every copy being readied, before the job's folder goes.
    void waitForCopies() const;

protected:
    void run() override;

private:
    // One piece a turn of the event loop, so that an abort and the stream reader's end are heard in between.
    Task *extractStep(int piece);
    // The stream reader reads the parameter sets, then the slices of each edge's source.
    Task *parametersStep();
    Task *edgeStep(int piece);
    Task *tagsStep();

    // Writes the piece's raw stream (once for the pieces that share a file) and readies a copy for
    // the mux; the reason when it cannot.
    QString extract(int piece);
    // Drops leading pictures, or all but the group's head; the reason when it cannot.
    QString selectUnits(int piece);
    // Makes the first key frame of a copy an IDR picture; the reason when it cannot.
    QString renumberCopy(int piece);
    // Readies a copy for the mux on a thread of its own, then hands it to the checker: compared
    // with the source when asked (checkAfter), decoded for errors when it is a head. The mux takes
    // the result. repeatedAtExtraction >= 0: the file got its parameter sets repeated as it was
    // written, before that many key frames.
    void readyCopyAhead(int piece, bool checkAfter, int repeatedAtExtraction);
    void parsed(int state);
    void edgeParsed(int piece, int state);
    void tagsExtracted(int state);
    // How many pieces the split wrote into file: a head and its edge share one.
    int piecesOfSplitFile(const QString &file) const;

    const Analysis &m_analysis;
    const CutPlan &m_plan;
    const QList<SplitPiece> &m_split;
    H264Parser *m_parser;
    MkvTagExtractor *m_tagExtractor;
    QStringList m_extracted; // pieces of the split extracted so far
    Extraction m_extraction;
};
