#pragma once

#include "job/job_stage.h"

#include <array>

class X264Caller;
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
    void stop() override;
    double work() const override;

private:
    struct Encoder
    {
        X264Caller *x264 = nullptr;
        int piece = -1; // being encoded, -1 when idle
        int percent = 0;
    };

    // What encoding a piece takes, roughly, in encoded frames.
    static double encodeCost(const PlanPiece &piece);
    void encodeNext(Encoder &encoder);
    void encoded(Encoder &encoder, int state);
    void report();
    bool anyRunning() const;
    // Ends the stage once no encode runs any more.
    void endWhenIdle();

    std::array<Encoder, 2> m_encoders;
    QList<int> m_pending; // piece indices still to encode
    int m_framesDone = 0;
    int m_framesTotal = 0;
    QString m_failure; // the first encode that failed; the others are stopped
    bool m_ended = false;
    bool m_sideBySide = false; // more than one encode: each x264 on one thread
};
