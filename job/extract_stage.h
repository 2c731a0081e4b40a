#pragma once

#include "job/job_stage.h"

class H264Parser;
class MkvTagExtractor;
class TaskGroup;

// Writes the raw H.264 stream of every piece: first those of the first copy and of the re-encoded
// pieces, whose parameter sets (the edges must reproduce them) and slice quantizers (the edges' quality
// is matched to them) the stream reader then reads while the other pieces are written. The tags of the
// source's video track are read meanwhile.
class ExtractStage : public JobStage
{
    Q_OBJECT

public:
    ExtractStage(JobContext &context, QObject *parent = nullptr);

    double work() const override;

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
    void parsed(int state);
    void edgeParsed(int piece, int state);
    void tagsExtracted(int state);
    // How many pieces the split wrote into file: a head and its edge share one.
    int piecesOfSplitFile(const QString &file) const;

    H264Parser *m_parser;
    MkvTagExtractor *m_tagExtractor;
    QStringList m_extracted; // pieces of the split extracted so far
};
