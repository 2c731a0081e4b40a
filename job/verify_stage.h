#pragma once

#include "job/dropped_track.h"
#include "job/job_stage.h"
#include "verify/verify_report.h"

#include <QList>

class OutputVerifier;
struct CutPlan;
struct Extraction;

// What the check compares, as the stages before it made it.
struct VerifyInputs
{
    const CutPlan &plan;
    const Extraction &extraction; // which copies start with a renumbered key frame
    const QString &muxedFile;
    // The tracks left out: by the analysis, and by the audio and subtitle stages.
    QList<const QList<DroppedTrack> *> droppedTracks;
};

// The output's check, once made.
struct Check
{
    VerifyReport report;
    bool verified = false; // the check ran to its end (passed or not)
};

// Checks the finished file against the plan and the source before it is delivered: the frame
// set with its times, the pictures at every join and through every edge, audio and subtitles.
// A file that fails is not delivered.
class VerifyStage : public JobStage
{
    Q_OBJECT

public:
    VerifyStage(JobServices &job, const VerifyInputs &inputs, QObject *parent = nullptr);

    void run() override;
    void stop() override;
    double work() const override;

    const Check &check() const { return m_check; }

private:
    void verified(const VerifyReport &report);
    QList<DroppedTrack> droppedTracks() const;

    const VerifyInputs m_in;
    OutputVerifier *m_verifier;
    Check m_check;
};
