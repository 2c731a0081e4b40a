#pragma once

#include "common/source_info.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What "mkvmerge -J" tells of a file: the container, its title and every track with its codec and
// properties, and mkvmerge's own errors and warnings. Unlike mkvinfo's listing, the JSON keeps a
// line break inside a title or name. The one reader of that JSON: the analysis and the check use it.
class MkvIdentification
{
public:
    enum class Container
    {
        Unrecognized, // mkvmerge knows no container in the file
        Matroska,     // Matroska and WebM
        Mp4,          // QuickTime/MP4
        MpegTs,       // MPEG transport stream
        Other         // one mkvmerge reads that we name by containerName only
    };

    enum class TrackType
    {
        Video,
        Audio,
        Subtitles,
        Buttons,
        Other
    };

    struct Track
    {
        int id = -1; // mkvmerge's track ID, what mkvmerge and mkvextract select by
        TrackType type = TrackType::Other;
        QString typeName; // as mkvmerge names the type: "video", "audio", "subtitles", "buttons", ...
        QString codec;    // mkvmerge's name, e.g. "AVC/H.264/MPEG-4p10"
        QString codecId;  // the container's codec id, e.g. "S_VOBSUB"; empty where it has none
        QString language;
        QString languageIetf;
        QString name; // the whole name, line breaks included
        bool isDefault = false;
        bool forced = false;
        bool enabled = true;
        QString displayDimensions; // video: "1280x720"
        QString pixelDimensions;
        // The Track UID as the JSON carries it: a double, enough to tell a file's tracks apart and
        // read alike from mkvextract's tag targets.
        double uid = 0;
    };

    bool valid = false; // the JSON held a track list
    Container container = Container::Unrecognized;
    QString containerName;  // mkvmerge's name of it, "Matroska", "QuickTime/MP4", ...
    bool supported = false; // mkvmerge can read the container, not only name it
    QString title;          // the segment's title, empty when it has none
    QList<Track> tracks;    // in the file's order; a track without an id is left out
    QStringList errors;     // mkvmerge's errors about the file
    QStringList warnings;

    static MkvIdentification parse(const QByteArray &json);

    const Track *track(int id) const;
    // The n-th track of type (from 0); nullptr when there are fewer.
    const Track *nthOfType(TrackType type, int n) const;
    // Sets the title, every track and the names of the tracks known to info from the identification.
    void complete(SourceInfo *info) const;
};
