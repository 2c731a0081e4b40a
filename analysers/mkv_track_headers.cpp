/*
 * Parses mkvinfo's tree listing of a Matroska file's headers into one record per track, plus the
 * segment's title, size and duration. A track record holds its number, mkvmerge id, UID, type,
 * codec, name, languages, flags, default duration, picture size, and its display, crop and colour
 * elements. An element's depth is the run of '|' and ' ' before its '+'. A "+ Track" line opens a
 * record; elements one level deeper describe the track, and deeper ones its video element. Lookups
 * by mkvmerge id copy names, UIDs, flags and languages onto audio and subtitle tracks and video
 * properties. damage() checks the declared segment size against the file size and checks the video
 * picture size.
 */
#include "analysers/mkv_track_headers.h"

#include "analysers/mkv_info_summary.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

// Sets the first field whose label begins the line from the first word of value. A matching label
// with an unreadable number, or one outside 0..65535, leaves the field as it was. Lines matching
// no label are ignored.
void readVideoElement(const QString &line, const QString &value, VideoTrackProperties *video)
{
    static const QList<QPair<QLatin1String, int VideoTrackProperties::*>> elements = {
        {QLatin1String("Display width: "), &VideoTrackProperties::displayWidth},
        {QLatin1String("Display height: "), &VideoTrackProperties::displayHeight},
        {QLatin1String("Display unit: "), &VideoTrackProperties::displayUnit},
        {QLatin1String("Pixel crop left: "), &VideoTrackProperties::cropLeft},
        {QLatin1String("Pixel crop top: "), &VideoTrackProperties::cropTop},
        {QLatin1String("Pixel crop right: "), &VideoTrackProperties::cropRight},
        {QLatin1String("Pixel crop bottom: "), &VideoTrackProperties::cropBottom},
        {QLatin1String("Color matrix coefficients: "), &VideoTrackProperties::colourMatrix},
        {QLatin1String("Color transfer: "), &VideoTrackProperties::colourTransfer},
        {QLatin1String("Color primaries: "), &VideoTrackProperties::colourPrimaries},
        {QLatin1String("Color range: "), &VideoTrackProperties::colourRange},
    };
    for (const auto &element : elements) {
        if (!line.startsWith(element.first))
            continue;
        // "Display unit: 0 (pixels)" and the like: the number first.
        bool ok = false;
        const int number = value.section(QLatin1Char(' '), 0, 0).toInt(&ok);
        if (ok && number >= 0 && number <= 65535)
            video->*element.second = number;
        return;
    }
}

} // namespace

MkvTrackHeaders MkvTrackHeaders::parse(const QString &listing)
{
    MkvTrackHeaders headers;
    QList<QString> legacyLanguages;
    int trackDepth = -1; // where the current "+ Track" line starts its element; -1 outside a track
    static const QRegularExpression trackNumber(
        QStringLiteral("^Track number: (\\d+) \\(track ID for mkvmerge & mkvextract: (\\d+)\\)"));

    for (const QString &rawLine : listing.split(QLatin1Char('\n'))) {
        // "| + Name: x": the depth marks in front, then "+ " and the element.
        int start = 0;
        // The depth is the count of '|' and ' ' characters before the '+'; a line with no '+'
        // there, such as a continuation, is skipped.
        while (start < rawLine.size() &&
               (rawLine.at(start) == QLatin1Char('|') || rawLine.at(start) == QLatin1Char(' ')))
            ++start;
        if (start >= rawLine.size() || rawLine.at(start) != QLatin1Char('+'))
            continue;
        const QString line = rawLine.mid(start + 1).trimmed();

        if (line == QLatin1String("Track")) {
            headers.tracks << Track();
            legacyLanguages << QString();
            // Every Track line also adds an entry to legacyLanguages, so the two lists keep the
            // same indices.
            trackDepth = start;
            continue;
        }
        // Only a track's own elements describe it: the tags after the tracks have names too.
        if (start <= trackDepth)
            trackDepth = -1;
        // Only the first Title outside a track is kept.
        if (trackDepth < 0 && headers.title.isEmpty() && line.startsWith(QLatin1String("Title: "))) {
            headers.title = line.mid(7);
            continue;
        }
        // Only at the top level: "Segment: size 123456" gives 123456, and a size that is not a
        // number gives -1.
        if (start == 0 && line.startsWith(QLatin1String("Segment: size "))) {
            bool ok = false;
            const qint64 size = line.mid(14).toLongLong(&ok);
            headers.segmentSize = ok ? size : -1;
            continue;
        }
        // Accepted at any depth, and a later "Duration: " line replaces an earlier one; "Default
        // duration: " does not begin this way.
        if (line.startsWith(QLatin1String("Duration: "))) {
            headers.durationNs = MkvInfoSummary::timestampNs(line.mid(10));
            continue;
        }
        // From here on, only elements nested inside the current track are read.
        if (headers.tracks.isEmpty() || trackDepth < 0 || start <= trackDepth)
            continue;
        Track &track = headers.tracks.last();
        const QString value = line.mid(line.indexOf(QLatin1String(": ")) + 2).trimmed();
        // The video's size, cropping and colour sit in its "Video track" element, a level further in.
        if (start != trackDepth + 1) {
            // toInt yields 0 for an unreadable size, which damage() reports as a damaged header.
            if (line.startsWith(QLatin1String("Pixel width: ")))
                track.pixelWidth = value.toInt();
            else if (line.startsWith(QLatin1String("Pixel height: ")))
                track.pixelHeight = value.toInt();
            readVideoElement(line, value, &track.video);
            continue;
        }
        if (line.startsWith(QLatin1String("Track number: "))) {
            // The pattern takes mkvinfo's track number and the mkvmerge id; a line in another form
            // leaves both as they were.
            const QRegularExpressionMatch match = trackNumber.match(line);
            if (match.hasMatch()) {
                track.number = match.captured(1).toInt();
                track.id = match.captured(2).toInt();
            }
        } else if (line.startsWith(QLatin1String("Track UID: "))) {
            track.uid = value;
            // The UID also goes into the video properties that videoProperties() returns.
            track.video.uid = value;
        } else if (line.startsWith(QLatin1String("Track type: "))) {
            track.type = value;
        } else if (line.startsWith(QLatin1String("Codec ID: "))) {
            track.codecId = value;
        } else if (line.startsWith(QLatin1String("Name: "))) {
            track.name = value;
        } else if (line.startsWith(QLatin1String("Language (IETF BCP 47): "))) {
            track.language = value;
        } else if (line.startsWith(QLatin1String("Language: "))) {
            legacyLanguages.last() = value;
        } else if (line.startsWith(QLatin1String("\"Default track\" flag: "))) {
            // Any value other than "0" sets the flag.
            track.isDefault = value != QLatin1String("0");
        } else if (line.startsWith(QLatin1String("\"Forced display\" flag: "))) {
            track.forced = value != QLatin1String("0");
        } else if (line.startsWith(QLatin1String("Default duration: "))) {
            // -1 when timestampNs cannot read the value.
            track.defaultDurationNs = MkvInfoSummary::timestampNs(value);
        } else {
            readVideoElement(line, value, &track.video);
        }
    }
    for (int i = 0; i < headers.tracks.size(); ++i) {
        Track &track = headers.tracks[i];
        // A BCP 47 language found for a track wins; otherwise its legacy Language element is used,
        // which may be empty.
        if (track.language.isEmpty())
            track.language = legacyLanguages.at(i);
    }
    return headers;
}

const MkvTrackHeaders::Track *MkvTrackHeaders::track(int id) const
{
    // Returns the first track with that mkvmerge id. The pointer refers into tracks and stays
    // valid only while tracks is unchanged.
    for (const Track &track : tracks) {
        if (track.id == id)
            return &track;
    }
    return nullptr;
}

const MkvTrackHeaders::Track *MkvTrackHeaders::firstOfType(const QString &type) const
{
    for (const Track &track : tracks) {
        if (track.type == type)
            return &track;
    }
    return nullptr;
}

void MkvTrackHeaders::complete(QList<SubtitleTrack> *subtitles) const
{
    for (SubtitleTrack &subtitle : *subtitles) {
        const Track *header = track(subtitle.trackId);
        if (!header)
            continue;
        subtitle.name = header->name;
        subtitle.uid = header->uid;
        subtitle.isDefault = header->isDefault;
        subtitle.forced = header->forced;
        // A header without a language keeps the language from the summary line, which defaults to
        // "eng".
        if (!header->language.isEmpty())
            subtitle.language = header->language;
    }
}

void MkvTrackHeaders::complete(QList<AudioTrack> *audio) const
{
    for (AudioTrack &audioTrack : *audio) {
        const Track *header = track(audioTrack.trackId);
        // Tracks whose id has no header are left as they are.
        if (!header)
            continue;
        audioTrack.uid = header->uid;
        audioTrack.name = header->name;
        audioTrack.isDefault = header->isDefault;
        audioTrack.forced = header->forced;
        if (!header->language.isEmpty())
            audioTrack.language = header->language;
    }
}

VideoTrackProperties MkvTrackHeaders::videoProperties(int id) const
{
    const Track *header = track(id);
    // An unknown id gives default-constructed properties.
    if (!header)
        return VideoTrackProperties();
    VideoTrackProperties video = header->video;
    video.language = header->language;
    video.name = header->name;
    video.isDefault = header->isDefault;
    video.forced = header->forced;
    return video;
}

QString MkvTrackHeaders::damage(const QString &path, qint64 fileSize) const
{
    // Before the segment's data come at least the EBML head with its document type and the
    // segment's own ID and size: more than 20 bytes.
    constexpr qint64 headBytes = 20;
    // A 1000-byte segment in a 1010-byte file gives 1020 > 1010, so the file is reported as
    // truncated. An unknown segment size (0 or less) or file size (below 0) skips the test.
    if (segmentSize > 0 && fileSize >= 0 && segmentSize + headBytes > fileSize)
        return QCoreApplication::translate("MkvTrackHeaders",
                                           "%1 is damaged: it is truncated (its Matroska segment declares %2 "
                                           "bytes, the file has %3 bytes in all)")
            .arg(path)
            .arg(segmentSize)
            .arg(fileSize);
    // Only the first video track is checked; a zero width or height, such as an unreadable value
    // leaves, counts as damage.
    const Track *video = firstOfType(QStringLiteral("video"));
    if (video && (video->pixelWidth == 0 || video->pixelHeight == 0))
        return QCoreApplication::translate(
                   "MkvTrackHeaders", "damaged video header in %1: the video track's picture is %2x%3 pixels")
            .arg(path)
            .arg(video->pixelWidth)
            .arg(video->pixelHeight);
    // An empty string means neither check found damage.
    return QString();
}
