#pragma once

#include "job/job_stage.h"

class Task;
class TaskGroup;
struct PlanPiece;

// Re-encodes the kept frames of every edge piece with x264 through the frame server, two pieces at
// a time, the longest first: an encode spends its first moments opening its piece and decoding up to
// its first frame, and the other keeps the processors busy meanwhile.
class EncodeStage : public JobStage
{
    Q_OBJECT

public:
    EncodeStage(JobContext &context, QObject *parent = nullptr);

    void run() override;
    double work() const override;

private:
    // What encoding a piece takes, roughly, in encoded frames.
    static double encodeCost(const PlanPiece &piece);
    // One x264 call for the piece; its work is the piece's encoded frames, so that the group's
    // progress counts encoded frames.
    Task *encodeStep(int piece, bool sideBySide);
};
