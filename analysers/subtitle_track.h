#pragma once

#include <QMetaType>
#include <QString>

// A subtitle track of the source as the mkvinfo analyser reports it.
struct SubtitleTrack
{
    int trackId = 0; // mkvmerge/mkvextract track id
    QString codecId; // Matroska codec id, e.g. "S_TEXT/UTF8"
};

Q_DECLARE_METATYPE(SubtitleTrack)
