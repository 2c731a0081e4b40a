#pragma once

#include <QList>
#include <QString>

#include <atomic>

// The tracks of a Matroska file as "mkvmerge -J" identifies them.
class TrackIdentifier
{
public:
    struct Track
    {
        int id = -1;  // mkvmerge track ID
        QString type; // "video", "audio", "subtitles"
        QString codec;
        QString language;
        QString languageIetf;
        QString name;
        bool isDefault = false;
        bool forced = false;
        bool enabled = true;
        QString displayDimensions; // video: "1280x720"
        QString pixelDimensions;
    };

    // Runs mkvmerge on path and waits for it, checking abort; false with error() on failure.
    bool identify(const QString &path, const std::atomic<bool> &abort);
    QString error() const { return m_error; }
    const QList<Track> &tracks() const { return m_tracks; }

    // Reads mkvmerge's JSON; false when it holds no track list.
    bool parse(const QByteArray &json);

private:
    QString m_error;
    QList<Track> m_tracks;
};
