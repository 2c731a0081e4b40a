#pragma once

#include "job/job_stage.h"

#include <QList>

class MkvMerger;
struct Analysis;
struct AudioCut;
struct CutPlan;
struct EncodedPiece;
struct Extraction;
struct SubtitleCut;

// What the mux joins, as the stages before it made it.
struct MuxInputs
{
    const Analysis &analysis;
    const CutPlan &plan;
    const Extraction &extraction; // the copies' raw streams and the source's tags
    const QList<EncodedPiece> &encoded;
    const AudioCut &audio;
    const SubtitleCut &subtitles;
};

// Joins the copied and re-encoded video pieces, the cut audio and the cut subtitles into the
// finished file, inside the job's folder.
class MuxStage : public JobStage
{
    Q_OBJECT

public:
    MuxStage(JobServices &job, const MuxInputs &inputs, QObject *parent = nullptr);

    void run() override;
    void stop() override;
    double work() const override;

    // The finished file, before it is moved to the output.
    const QString &muxedFile() const { return m_muxedFile; }

private:
    void merged(int state);
    // Writes the output frames' times for the mux when the default duration would time them
    // otherwise; path gets the file, or stays empty when none is needed. False when it cannot be written.
    bool writeVideoTimestamps(QString *path, qint64 *videoStartNs) const;
    QString trackOrder() const;
    // What the mux joins for the plan's piece.
    QString videoFile(int piece) const;
    // Writes the source's tags of the track (by its UID) that lost them into the job's file name;
    // path gets it, or stays empty for none. False when it cannot be written.
    bool writeTrackTags(const QString &uid, const QString &name, const QString &track, QString *path);

    const MuxInputs m_in;
    MkvMerger *m_merger;
    QString m_muxedFile;
};
