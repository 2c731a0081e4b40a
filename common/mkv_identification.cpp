/*
 * Turns the JSON of mkvmerge's identification into an MkvIdentification and hands it on to a
 * SourceInfo. parse fills errors and warnings first, then sets valid only when a tracks array
 * exists, reading the container and each track through the helpers above it. track and nthOfType
 * search tracks linearly and return pointers into it, which stay usable only while tracks is
 * unchanged. complete rebuilds a SourceInfo's track list and renames the tracks it already holds.
 */
#include "common/mkv_identification.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

MkvIdentification::Container containerOf(const QString &name)
{
    using Container = MkvIdentification::Container;
    if (name.isEmpty())
        return Container::Unrecognized;
    if (name == QLatin1String("Matroska"))
        return Container::Matroska;
    if (name == QLatin1String("QuickTime/MP4"))
        return Container::Mp4;
    if (name == QLatin1String("MPEG transport stream"))
        return Container::MpegTs;
    return Container::Other;
}

MkvIdentification::TrackType trackTypeOf(const QString &name)
{
    using TrackType = MkvIdentification::TrackType;
    if (name == QLatin1String("video"))
        return TrackType::Video;
    if (name == QLatin1String("audio"))
        return TrackType::Audio;
    if (name == QLatin1String("subtitles"))
        return TrackType::Subtitles;
    if (name == QLatin1String("buttons"))
        return TrackType::Buttons;
    return TrackType::Other;
}

// A missing or non-array value gives an empty list; a non-string entry becomes an empty string.
QStringList stringsOf(const QJsonValue &value)
{
    QStringList strings;
    for (const QJsonValue &line : value.toArray())
        strings << line.toString();
    return strings;
}

MkvIdentification::Track trackOf(const QJsonObject &object)
{
    const QJsonObject properties = object.value(QStringLiteral("properties")).toObject();
    MkvIdentification::Track track;
    // A missing id becomes -1, which parse then drops.
    track.id = object.value(QStringLiteral("id")).toInt(-1);
    track.typeName = object.value(QStringLiteral("type")).toString();
    track.type = trackTypeOf(track.typeName);
    track.codec = object.value(QStringLiteral("codec")).toString();
    track.codecId = properties.value(QStringLiteral("codec_id")).toString();
    track.language = properties.value(QStringLiteral("language")).toString();
    track.languageIetf = properties.value(QStringLiteral("language_ietf")).toString();
    track.name = properties.value(QStringLiteral("track_name")).toString();
    track.isDefault = properties.value(QStringLiteral("default_track")).toBool();
    track.forced = properties.value(QStringLiteral("forced_track")).toBool();
    // enabled_track defaults to true when absent, unlike default_track and forced_track, which
    // default to false.
    track.enabled = properties.value(QStringLiteral("enabled_track")).toBool(true);
    track.displayDimensions = properties.value(QStringLiteral("display_dimensions")).toString();
    track.pixelDimensions = properties.value(QStringLiteral("pixel_dimensions")).toString();
    track.uid = properties.value(QStringLiteral("uid")).toDouble();
    return track;
}

} // namespace

MkvIdentification MkvIdentification::parse(const QByteArray &json)
{
    MkvIdentification identification;
    // Invalid JSON or a non-object root yields an empty object: valid stays false and every list
    // stays empty.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    identification.errors = stringsOf(root.value(QStringLiteral("errors")));
    identification.warnings = stringsOf(root.value(QStringLiteral("warnings")));
    if (!root.value(QStringLiteral("tracks")).isArray())
        return identification;
    identification.valid = true;
    const QJsonObject container = root.value(QStringLiteral("container")).toObject();
    identification.containerName = container.value(QStringLiteral("type")).toString();
    identification.container = containerOf(identification.containerName);
    identification.supported = container.value(QStringLiteral("supported")).toBool();
    identification.title =
        container.value(QStringLiteral("properties")).toObject().value(QStringLiteral("title")).toString();
    for (const QJsonValue &value : root.value(QStringLiteral("tracks")).toArray()) {
        const Track track = trackOf(value.toObject());
        if (track.id >= 0)
            identification.tracks << track;
    }
    return identification;
}

const MkvIdentification::Track *MkvIdentification::track(int id) const
{
    for (const Track &track : tracks) {
        if (track.id == id)
            return &track;
    }
    return nullptr;
}

const MkvIdentification::Track *MkvIdentification::nthOfType(TrackType type, int n) const
{
    for (const Track &track : tracks) {
        // n counts down only on tracks of the requested type: nthOfType(Audio, 1) skips the first
        // audio track and returns the second; a negative n never reaches 0, so it gives nullptr.
        if (track.type == type && n-- == 0)
            return &track;
    }
    return nullptr;
}

void MkvIdentification::complete(SourceInfo *info) const
{
    // An invalid identification leaves info entirely untouched, its old track list included.
    if (!valid)
        return;
    info->title = title;
    // The list is replaced, not merged, so it mirrors this identification in file order.
    info->tracks.clear();
    for (const Track &track : tracks) {
        SourceTrack sourceTrack;
        sourceTrack.trackId = track.id;
        sourceTrack.type = track.typeName;
        sourceTrack.codecId = track.codecId;
        sourceTrack.name = track.name;
        info->tracks << sourceTrack;
    }
    // Only names are copied to the video, audio and subtitle entries, matched by track id; an
    // entry with no matching id keeps its name, and other fields stay as they were.
    if (const Track *video = track(info->videoTrackId))
        info->videoTrack.name = video->name;
    for (AudioTrack &audio : info->audioTracks) {
        if (const Track *found = track(audio.trackId))
            audio.name = found->name;
    }
    for (SubtitleTrack &subtitle : info->subtitleTracks) {
        if (const Track *found = track(subtitle.trackId))
            subtitle.name = found->name;
    }
}
