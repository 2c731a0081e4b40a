#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>

// The tracks of a Matroska file as "mkvmerge -J" identifies them, its title, and the tags that
// "mkvextract tags" reads from it.
class TrackIdentifier
{
public:
    struct Track
    {
        int id = -1;  // mkvmerge track ID
        QString type; // "video", "audio", "subtitles"
        QString codec;
        QString codecId; // Matroska codec id, e.g. "S_VOBSUB"
        QString language;
        QString languageIetf;
        QString name;
        bool isDefault = false;
        bool forced = false;
        bool enabled = true;
        QString displayDimensions; // video: "1280x720"
        QString pixelDimensions;
        double uid = 0; // the Track UID as JSON carries it (a double: enough to tell a file's tracks apart)
    };

    // Runs mkvmerge on path and waits for it, checking abort; false with error() on failure.
    bool identify(const QString &path, const std::atomic<bool> &abort);
    // Runs mkvextract for the tags of path (after identify) and waits for it; false with error().
    bool readTags(const QString &path, const std::atomic<bool> &abort);
    QString error() const { return m_error; }
    const QList<Track> &tracks() const { return m_tracks; }
    QString title() const { return m_title; }
    // The tags of track id (-1: the segment's), each "NAME=value" ("NAME/SUB=value" for a nested
    // one), sorted; without the statistics mkvmerge writes anew for every file it makes.
    QStringList tags(int id) const { return m_tags.value(id); }

    // Reads mkvmerge's JSON; false when it holds no track list.
    bool parse(const QByteArray &json);
    // Reads mkvextract's XML; false when it is no tag list.
    bool parseTags(const QByteArray &xml);

private:
    QString m_error;
    QString m_title;
    QList<Track> m_tracks;
    QMap<int, QStringList> m_tags;
};
