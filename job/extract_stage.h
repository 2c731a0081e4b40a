#pragma once

#include "job/job_stage.h"

class H264Parser;
class MkvTagExtractor;

// Writes the raw H.264 stream of every piece: first those of the first copy and of the re-encoded
// pieces, whose parameter sets (the edges must reproduce them) and slice quantizers (the edges' quality
// is matched to them) are then read off the job's thread while the other pieces are written. The tags of the
// source's video track are read meanwhile.
class ExtractStage : public JobStage
{
    Q_OBJECT

public:
    ExtractStage(JobContext &context, QObject *parent = nullptr);

    void start() override;
    void abort() override;
    double work() const override;

private:
    void extractNext();
    // The stream reader, one file after the other, beside the extraction.
    void parseNext();
    // Ends the stage once the pieces are extracted and parsed and the tags are read.
    void finishWhenDone();
    void failExtraction(const QString &reason);
    // Stops the stream reader and the tag extraction; false when neither was running.
    bool stopTools();
    // After an abort: ends the stage once no tool runs any more; false when not aborting.
    bool endedByAbort();
    // Readies the current piece's raw stream for the mux: a copy drops what it must not carry and
    // starts with an IDR picture.
    void prepare();
    // Drops leading pictures, or all but the group's head; false after failing the stage.
    bool selectUnits();
    // Makes the first key frame of the current copy an IDR picture; false after failing the stage.
    bool renumberCopy();
    void parsed(int state);
    void edgeParsed(int state);
    void tagsExtracted(int state);

    H264Parser *m_parser;
    MkvTagExtractor *m_tagExtractor;
    enum class Parsing
    {
        NotStarted,
        Running,
        Done
    };
    QList<int> m_pending;       // piece indices still to extract, in order
    QList<int> m_beforeParsing; // the pieces the stream reader reads, extracted first
    QList<int> m_edges;         // re-encoded pieces whose slices are still to read
    QStringList m_extracted;    // pieces of the split extracted so far
    bool m_parametersRead = false;
    bool m_tagsRead = false; // the tag extraction has ended
    int m_current = -1;      // the piece being extracted
    // Key frames of the current copy given parameter sets as it was written; -1: not done then.
    int m_repeatedAtExtraction = -1;
    int m_parsedPiece = -1; // the edge being read; -1 while the parameter sets are read
    Parsing m_parsing = Parsing::NotStarted;
    bool m_extractionDone = false;
    bool m_failed = false;
    int m_total = 0;
};
