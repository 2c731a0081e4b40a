#pragma once

#include "common/mkv_identification.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>

// The tracks of a Matroska file as "mkvmerge -J" identifies them, its title, and the tags that
// "mkvextract tags" reads from it. An MP4-family file (mkvmerge sees neither its timed text nor its
// track names) is identified as FFmpeg, and so a player, reads it: each track's codec (FFmpeg's
// name), language, handler name, default and forced flags; the title and global tags.
class TrackIdentifier
{
public:
    using Track = MkvIdentification::Track;

    // Runs mkvmerge on path and waits for it, checking abort; false with error() on failure.
    bool identify(const QString &path, const std::atomic<bool> &abort);
    // Runs mkvextract for the tags of path (after identify) and waits for it; false with error().
    bool readTags(const QString &path, const std::atomic<bool> &abort);
    QString error() const { return m_error; }
    const QList<Track> &tracks() const { return m_identification.tracks; }
    QString title() const { return m_identification.title; }
    // The file is of the MP4 family, identified by FFmpeg.
    bool isMp4() const { return m_mp4; }
    // The tags of track id (-1: the segment's), each "NAME=value" ("NAME/SUB=value" for a nested
    // one), sorted; without the statistics mkvmerge writes anew for every file it makes.
    QStringList tags(int id) const { return m_tags.value(id); }

    // Reads mkvextract's XML; false when it is no tag list.
    bool parseTags(const QByteArray &xml);

private:
    bool identifyMp4(const QString &path);

    bool m_mp4 = false;
    QString m_error;
    MkvIdentification m_identification;
    QMap<int, QStringList> m_tags;
};
