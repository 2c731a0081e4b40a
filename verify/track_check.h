#pragma once

#include "verify/kept_times.h"
#include "verify/media_index.h"
#include "verify/track_identifier.h"
#include "verify/verify_report.h"
#include "verify/verify_request.h"

#include <QList>
#include <QPair>
#include <QStringList>

// The output's tracks, metadata and chapters against the source's: every track but the video cut
// carried in the source's order (or left out as asked) with its codec, language, name, flags and tags,
// its audio in sync over the kept times, its cues the source's over them; the chapters likewise.
class TrackCheck
{
public:
    struct Result
    {
        QList<VerifyTrackResult> tracks; // the video first, then the source's others in its order
        VerifyChaptersResult chapters;
        QStringList faults; // in the order they were found
    };

    // The plan's segments must lie within the source's frames, and the output must have frames.
    TrackCheck(const VerifyRequest &request, const MediaIndex &source, const MediaIndex &output);

    Result run(const TrackIdentifier &sourceTracks, const TrackIdentifier &outputTracks);

private:
    // Where the output's video lies, and the source times it keeps.
    struct Times
    {
        qint64 videoStartNs = 0;
        qint64 videoEndNs = 0;
        qint64 videoFrameNs = 0;  // the first frame's duration
        qint64 firstSourceNs = 0; // the first kept source frame's time
        // The audio keeps its place against the first kept frame; a cut from frame 0 keeps the
        // source's own offset between audio and video.
        qint64 keptStartNs = 0;
        QList<QPair<qint64, qint64>> spans; // kept source times, one per segment
    };

    Times times() const;
    void checkMetadata(const TrackIdentifier &source, const TrackIdentifier &output);
    void checkVideo(const TrackIdentifier &source, const TrackIdentifier &output);
    void checkChapters(const KeptTimes &kept);
    // The tracks of the source but the video, in its order; how many the output should have in all.
    int checkCarried(const TrackIdentifier &source, const TrackIdentifier &output, const KeptTimes &kept);
    QStringList audioProblems(const TrackIdentifier::Track &wanted, const MediaIndex::Stream *stream,
                              VerifyTrackResult &result) const;
    QStringList cueProblems(const TrackIdentifier::Track &wanted, const MediaIndex::Stream *stream,
                            const KeptTimes &kept, VerifyTrackResult &result) const;
    // The source's stream of a track, nullptr for none.
    const MediaIndex::Stream *sourceStream(const TrackIdentifier::Track &track) const;
    // The source track as an MP4 output must show it, when the output is one (else wanted itself).
    TrackIdentifier::Track asOutputHoldsIt(const TrackIdentifier::Track &wanted,
                                           const TrackIdentifier &source,
                                           const TrackIdentifier &output) const;
    void fail(const QString &fault) { m_result.faults << fault; }

    const VerifyRequest &m_request;
    const MediaIndex &m_source;
    const MediaIndex &m_output;
    const Times m_times;
    int m_sourceVideo = -1; // its track id
    Result m_result;
};
