/*
 * Reads the JSON that mkvmerge -J writes into a title and a track list, then copies those names
 * onto the tracks a SourceInfo already holds, matched by track id. parse() builds the object, and
 * complete() does nothing unless parse() found a track array.
 */
#include "analysers/mkv_identification.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

MkvIdentification MkvIdentification::parse(const QByteArray &json)
{
    MkvIdentification identification;
    // Invalid JSON or a non-object root gives an empty object, so the check below fails and valid
    // stays false.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    if (!root.value(QStringLiteral("tracks")).isArray())
        return identification;
    identification.valid = true;
    // Each step yields an empty value when a key is missing, so a file with no title gets an empty
    // title.
    identification.title = root.value(QStringLiteral("container"))
                               .toObject()
                               .value(QStringLiteral("properties"))
                               .toObject()
                               .value(QStringLiteral("title"))
                               .toString();
    for (const QJsonValue &value : root.value(QStringLiteral("tracks")).toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonObject properties = object.value(QStringLiteral("properties")).toObject();
        SourceTrack track;
        // A track without an integer id gets -1 and is skipped.
        track.trackId = object.value(QStringLiteral("id")).toInt(-1);
        track.type = object.value(QStringLiteral("type")).toString();
        track.codecId = properties.value(QStringLiteral("codec_id")).toString();
        track.name = properties.value(QStringLiteral("track_name")).toString();
        if (track.trackId >= 0)
            identification.tracks << track;
    }
    return identification;
}

// Returns the first track with that id, or null. The pointer refers into tracks and holds only
// while that list is unchanged.
const SourceTrack *MkvIdentification::track(int id) const
{
    for (const SourceTrack &track : tracks) {
        if (track.trackId == id)
            return &track;
    }
    return nullptr;
}

void MkvIdentification::complete(SourceInfo *info) const
{
    if (!valid)
        return;
    info->title = title;
    // The whole track list is replaced. Only the names of the video, audio and subtitle tracks
    // change, and a track with no match keeps its name.
    info->tracks = tracks;
    if (const SourceTrack *video = track(info->videoTrackId))
        info->videoTrack.name = video->name;
    for (AudioTrack &audio : info->audioTracks) {
        if (const SourceTrack *found = track(audio.trackId))
            audio.name = found->name;
    }
    for (SubtitleTrack &subtitle : info->subtitleTracks) {
        if (const SourceTrack *found = track(subtitle.trackId))
            subtitle.name = found->name;
    }
}
