#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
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
    QString uid;           // the Track UID, which the source's tags name it by
    // Bitmap tracks: each packet's time and duration (ns, -1 when the block has none), as mkvinfo
    // lists them; what a cut keeps of them is chosen by these.
    QList<QPair<qint64, qint64>> packetTimesNs;

    SubtitleTrack() = default;
    SubtitleTrack(int id, const QString &codec) : trackId(id), codecId(codec) {}

    bool operator==(const SubtitleTrack &other) const
    {
        return trackId == other.trackId && codecId == other.codecId && language == other.language &&
               name == other.name && isDefault == other.isDefault && forced == other.forced;
    }
    bool operator!=(const SubtitleTrack &other) const { return !(*this == other); }

    // Pictures (VobSub, PGS) rather than text: cut by their packets' times, as mkvmerge stores them.
    static bool isBitmap(const QString &codecId);
    // Text the subtitle cutter reads: SRT, ASS, SSA.
    static bool isText(const QString &codecId);
};

Q_DECLARE_METATYPE(SubtitleTrack)

// Makes SubtitleTrack usable in queued connections; safe to call more than once.
void registerSubtitleTrackMetaType();
