#pragma once

#include "job/job_stage.h"

class H264Parser;
class MkvTagExtractor;
class ToolRunner;

// Extracts the raw H.264 stream of every piece, then reads the parameter sets of the first one,
// which the edges must reproduce, and the slice quantizers of each re-encoded piece, which the
// edge's quality is matched to; last the tags of the source's video track.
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
    ToolRunner *m_running = nullptr;
    QList<int> m_pending;    // piece indices still to extract
    QList<int> m_edges;      // re-encoded pieces whose slices are still to read
    QStringList m_extracted; // pieces of the split extracted so far
    bool m_parametersRead = false;
    bool m_tagsRead = false;
    int m_current = -1; // the piece being extracted or parsed; -1 while the parameter sets are read
    int m_total = 0;
};
