#pragma once

#include <QMetaType>
#include <QString>

// A subtitle track of the source as mkvinfo describes it.
struct SubtitleTrack
{
    int trackId = 0;       // the id mkvmerge and mkvextract use (0-based)
    QString codecId;       // Matroska codec id, e.g. "S_TEXT/UTF8"
    QString language;      // IETF BCP 47 tag when the file has one, else the ISO 639-2 code
    QString name;          // track name, empty when the track has none
    bool isDefault = true; // "Default track" flag (Matroska's default is set)
    bool forced = false;   // "Forced display" flag

    SubtitleTrack() = default;
    SubtitleTrack(int id, const QString &codec) : trackId(id), codecId(codec) {}

    bool operator==(const SubtitleTrack &other) const
    {
        return trackId == other.trackId && codecId == other.codecId && language == other.language &&
               name == other.name && isDefault == other.isDefault && forced == other.forced;
    }
    bool operator!=(const SubtitleTrack &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(SubtitleTrack)

// Makes SubtitleTrack usable in queued connections; safe to call more than once.
void registerSubtitleTrackMetaType();
