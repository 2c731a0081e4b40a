#pragma once

#include "job/job_stage.h"

#include <QList>

class Task;
class TaskGroup;
struct Analysis;
struct CutPlan;
struct EncoderSettings;
struct Extraction;
struct PlanPiece;
struct SplitPiece;

// What the encode made of one plan piece: an edge's re-encoded stream; empty for a copy.
struct EncodedPiece
{
    QString encodedFile;
};

// Re-encodes the kept frames of every edge piece with x264 through the frame server, two pieces at
// a time, the longest first: an encode spends its first moments opening its piece and decoding up to
// its first frame, and the other keeps the processors busy meanwhile.
class EncodeStage : public JobStage
{
    Q_OBJECT

public:
    EncodeStage(JobServices &job, const Analysis &analysis, const CutPlan &plan,
                const QList<SplitPiece> &split, const Extraction &extraction, QObject *parent = nullptr);

    void run() override;
    double work() const override;

    // One per plan piece, in the plan's order.
    const QList<EncodedPiece> &pieces() const { return m_pieces; }

private:
    // What encoding a piece takes, roughly, in encoded frames.
    static double encodeCost(const PlanPiece &piece);
    // One x264 call for the piece; its work is the piece's encoded frames, so that the group's
    // progress counts encoded frames.
    Task *encodeStep(int piece, bool sideBySide);
    // The settings of the edge that re-encodes piece, its quantizer matched to the source's there.
    EncoderSettings encoderSettings(int piece) const;

    const Analysis &m_analysis;
    const CutPlan &m_plan;
    const QList<SplitPiece> &m_split;
    const Extraction &m_extraction;
    QList<EncodedPiece> m_pieces;
};
