#pragma once

#include "common/source_info.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What "mkvmerge -J" tells of a file: its title and every track with its whole name. Unlike
// mkvinfo's listing, the JSON keeps a line break inside a title or name.
class MkvIdentification
{
public:
    bool valid = false; // the JSON held a track list
    QString title;      // the segment's title, empty when it has none
    QList<SourceTrack> tracks;

    static MkvIdentification parse(const QByteArray &json);

    const SourceTrack *track(int id) const;
    // Sets title and the names of the tracks known to info from the identification.
    void complete(SourceInfo *info) const;
};
