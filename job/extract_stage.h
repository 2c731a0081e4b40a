#pragma once

#include "job/job_stage.h"

class H264Parser;
class MkvVideoExtractor;
class ToolRunner;

// Extracts the raw H.264 stream of every copied piece, then reads the parameter sets of the
// first one, which the edges must reproduce.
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
    void extracted(int state);
    void parsed(int state);

    MkvVideoExtractor *m_extractor;
    H264Parser *m_parser;
    ToolRunner *m_running = nullptr;
    QList<int> m_pending; // piece indices still to extract
    int m_current = -1;
    int m_total = 0;
};
