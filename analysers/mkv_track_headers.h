#pragma once

#include "common/source_info.h"
#include "common/subtitle_track.h"

#include <QList>
#include <QString>

// The segment and track headers of a full (not summary) mkvinfo listing, which mkvinfo ends at
// the first cluster: exact default durations, track names, languages and flags.
class MkvTrackHeaders
{
public:
    struct Track
    {
        int number = -1; // mkvinfo's 1-based track number
        int id = -1;     // the id mkvmerge and mkvextract use
        QString type;    // "video", "audio", "subtitles", ...
        QString codecId;
        QString uid; // the Track UID as mkvinfo prints it
        QString name;
        QString language; // IETF BCP 47 tag when the file has one, else the legacy code
        bool isDefault = true;
        bool forced = false;
        qint64 defaultDurationNs = -1;
        VideoTrackProperties video; // display size, cropping and colour of a video track
        int pixelWidth = -1;        // of a video track; -1 when the header has none
        int pixelHeight = -1;
    };

    QList<Track> tracks;
    qint64 durationNs = -1;  // the segment's duration, -1 when the listing has none
    QString title;           // the segment's title, empty when it has none
    qint64 segmentSize = -1; // the size the segment declares, in bytes; -1 unknown

    static MkvTrackHeaders parse(const QString &listing);

    const Track *track(int id) const;
    const Track *firstOfType(const QString &type) const;
    // Why the file at path, of fileSize bytes, is damaged by what its headers declare: cut short, or
    // a video track without a picture size. Empty when nothing says so.
    QString damage(const QString &path, qint64 fileSize) const;
    // Completes tracks of the summary with name, language and flags from the headers.
    void complete(QList<SubtitleTrack> *subtitles) const;
    void complete(QList<AudioTrack> *audio) const;
    // The container's properties of the video track id.
    VideoTrackProperties videoProperties(int id) const;
};
