#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <limits>

// One join between two segments, named by its place in the output.
struct VerifyJoinResult
{
    int index = 0;         // 1-based, in output order
    int outputFrame = 0;   // first output frame after the join
    int sourceBefore = 0;  // source frame of the output frame before the join
    int sourceAfter = 0;   // source frame of outputFrame
    int decodedFrames = 0; // output frames decoded around the join (0: not decoded)
    int decodeErrors = 0;
    QString firstError;
    double maxTimestampErrorMs = 0;
    bool passed = true;
    QString reason;

    QJsonObject toJson() const;
};

// One re-encoded segment.
struct VerifyEdgeResult
{
    int outputStart = 0;
    int sourceStart = 0;
    int count = 0;
    int checkedFrames = 0; // frames decoded and measured against their source frames
    double lowestPsnrDb = std::numeric_limits<double>::infinity();
    int lowestPsnrFrame = -1; // output frame of the lowest PSNR
    bool passed = true;
    QString reason;

    QJsonObject toJson() const;
};

// One track of the output compared with the source's.
struct VerifyTrackResult
{
    QString type; // "video", "audio" or "subtitles"
    int sourceId = -1;
    int outputId = -1; // -1: missing from the output
    QString codec;
    QString language;
    double startOffsetMs = 0;        // audio: its start minus where it belongs against the video
    double durationDifferenceMs = 0; // audio: its duration minus the video's
    double toleranceMs = 0;          // audio: one audio frame plus one video frame
    int cues = -1;                   // subtitles: cues in the output
    int expectedCues = -1;           // subtitles: the source's cues that keep a frame of kept time
    int shortCues = -1;              // subtitles: the source's cues that keep less: they may go
    bool dropped = false;            // left out as asked; reason says why it could not be carried
    bool passed = true;
    QString reason;

    QJsonObject toJson() const;
};

// The output's chapters against the source's over the kept times.
struct VerifyChaptersResult
{
    int expected = 0;
    int found = 0;
    double maxErrorMs = 0; // the largest difference of a chapter's start from its place
    bool passed = true;
    QString reason;

    QJsonObject toJson() const;
};

struct VerifyReport
{
    bool passed = false;
    bool aborted = false;
    bool outOfMemory = false; // the check could not run to its end for want of memory
    QString reason;           // the first fault found, naming the join and frame; empty when passed
    int frames = 0;           // video frames of the output
    int copiedFrames = 0;
    int reencodedFrames = 0;
    double lowestPsnrDb = std::numeric_limits<double>::infinity(); // over the re-encoded frames measured
    double maxTimestampErrorMs = 0;
    QList<VerifyJoinResult> joins;
    QList<VerifyEdgeResult> edges;
    QList<VerifyTrackResult> tracks;
    VerifyChaptersResult chapters;

    // The cost: frames decoded, output and source together, and the time taken.
    int decodedFrames = 0;
    qint64 elapsedMs = 0;
    // Of that, what was checked ahead while the job went on: pieces, frames decoded, time spent.
    int piecesCheckedAhead = 0;
    int aheadDecodedFrames = 0;
    qint64 aheadMs = 0;

    // verdict, reason, frames, copied_frames, reencoded_frames, lowest_psnr_db (null when no finite
    // value was measured), max_timestamp_error_ms, joins, edges, tracks, chapters.
    QJsonObject toJson() const;
    // One line for a person.
    QString summary() const;
};

Q_DECLARE_METATYPE(VerifyReport)
