#pragma once

#include "verify/media_index.h"

#include <QList>
#include <QString>
#include <QStringList>

// The source times an output keeps, laid end to end on the output's timeline, and what the source's
// cues and chapters over them must become: the check's own view, made from the source's frames and
// packets, never from the job's files.
class KeptTimes
{
public:
    struct Span
    {
        qint64 sourceStartNs = 0;
        qint64 sourceEndNs = 0;
        qint64 outputStartNs = 0;
    };

    // A subtitle track of the output against the source's cues.
    struct CueComparison
    {
        int expected = 0;  // source cues that keep at least one frame of kept time
        int shortCues = 0; // source cues that keep less: they may go
        int found = 0;     // cues of the output
        QStringList problems;
    };

    // The output's chapters against the source's.
    struct ChapterComparison
    {
        int expected = 0;
        int found = 0;
        double maxErrorMs = 0; // the largest difference of a chapter's start from its place
        QStringList problems;
    };

    // spans: the kept source times, ascending; the first starts at output time firstOutputNs.
    KeptTimes(const QList<QPair<qint64, qint64>> &spans, qint64 firstOutputNs);

    const QList<Span> &spans() const { return m_spans; }

    // Every source cue that overlaps kept time must be in the output, clipped to it, within
    // toleranceNs (the format's precision) at both ends; one that keeps less than shortNs may be
    // missing. Every output cue must be such a cue. A picture (VobSub, PGS) carries its display time
    // inside it: with ownDuration it starts where its kept part does and keeps its source duration.
    CueComparison compareCues(const QList<MediaIndex::Cue> &source, const QList<MediaIndex::Cue> &output,
                              qint64 shortNs, qint64 toleranceNs, bool ownDuration = false) const;

    // A chapter that starts in kept time keeps its place against the frames; one that starts in removed
    // time but reaches into kept time starts where that kept time does; the others are dropped.
    // The output's chapters must be those, with their titles, in order, within toleranceNs.
    ChapterComparison compareChapters(const QList<MediaIndex::Chapter> &source,
                                      const QList<MediaIndex::Chapter> &output, qint64 toleranceNs) const;

private:
    QList<Span> m_spans;
};
