/*
 * Finds out a media file's tracks, title and tags for the track check. identify runs mkvmerge and
 * parses its JSON; for an MP4-family container it then reads the file again through FFmpeg, and
 * identifyMp4 fills the tracks, title and global tags itself. readTags runs mkvextract for a
 * Matroska file, and parseTags turns its XML into sorted "NAME=value" lists keyed by track id.
 * identify must come first, because readTags relies on m_mp4 and parseTags maps TrackUID targets
 * through the identified tracks.
 */
#include "verify/track_identifier.h"

#include "common/language_codes.h"
#include "common/matroska_tags.h"
#include "ffmpeg/decoder_log.h"
#include "ffmpeg/demuxer.h"
#include "runners/tool_locator.h"
#include "runners/tool_run.h"

#include <QXmlStreamReader>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// Far more than any file's tags or identification; a larger one is not read.
constexpr qint64 s_maxOutputBytes = 64 * 1024 * 1024;

// One <Simple> and the ones nested in it, as "NAME=value" lines with the outer names in front.
void readSimple(QXmlStreamReader &reader, const QString &prefix, QStringList *entries)
{
    // Reads up to the end of the current element and turns it into an entry, with each nested one
    // after it. Example: Name TITLE, String Foo and TagLanguage ger give "TITLE=Foo
    // [TagLanguage=ger]". A nested COMMENT of "x" gives "TITLE/COMMENT=x".
    QString name;
    QString value;
    QStringList nested;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Name")) {
            name = reader.readElementText();
        } else if (reader.name() == QLatin1String("String") || reader.name() == QLatin1String("Binary")) {
            value = reader.readElementText();
        } else if (reader.name() == QLatin1String("Simple")) {
            readSimple(reader, QString(), &nested);
        } else {
            // TagLanguage and the like belong to the tag as well; mkvmerge writes the defaults out.
            const QString element = reader.name().toString();
            const QString text = reader.readElementText();
            const bool isDefault =
                (element.startsWith(QLatin1String("TagLanguage")) && text == QLatin1String("und")) ||
                (element == QLatin1String("DefaultLanguage") && text == QLatin1String("1"));
            if (!isDefault)
                value += QStringLiteral(" [%1=%2]").arg(element, text);
        }
    }
    const QString full = prefix + name;
    // A top-level statistics tag is dropped together with everything nested in it, because the
    // return comes before the nested entries are added.
    if (prefix.isEmpty() && isStatisticsTagName(name))
        return;
    *entries << full + QLatin1Char('=') + value;
    // A nested entry already holds its own "NAME=value" form, so only the outer name and a slash
    // are put in front.
    for (const QString &entry : qAsConst(nested))
        *entries << full + QLatin1Char('/') + entry;
}

QString metadataValue(const AVDictionary *metadata, const char *key)
{
    // With flags 0, FFmpeg matches the key exactly apart from letter case; a missing key gives an
    // empty string.
    const AVDictionaryEntry *entry = av_dict_get(metadata, key, nullptr, 0);
    return entry ? QString::fromUtf8(entry->value) : QString();
}

// The handler names FFmpeg's muxer gives a track without a name.
bool isDefaultHandlerName(const QString &name)
{
    return name == QLatin1String("VideoHandler") || name == QLatin1String("SoundHandler") ||
           name == QLatin1String("SubtitleHandler");
}

// What the muxer writes of its own into every file, not the source's tags.
bool isMuxerTag(const QString &key)
{
    // The title is left out here because identifyMp4 reads it into the title separately.
    return key == QLatin1String("major_brand") || key == QLatin1String("minor_version") ||
           key == QLatin1String("compatible_brands") || key == QLatin1String("encoder") ||
           key == QLatin1String("title") || key == QLatin1String("creation_time");
}

MkvIdentification::TrackType trackTypeOf(AVMediaType type, QString *name)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        *name = QStringLiteral("video");
        return MkvIdentification::TrackType::Video;
    case AVMEDIA_TYPE_AUDIO:
        *name = QStringLiteral("audio");
        return MkvIdentification::TrackType::Audio;
    case AVMEDIA_TYPE_SUBTITLE:
        *name = QStringLiteral("subtitles");
        return MkvIdentification::TrackType::Subtitles;
    default:
        *name = QStringLiteral("other");
        return MkvIdentification::TrackType::Other;
    }
}

} // namespace

bool TrackIdentifier::identifyMp4(const QString &path)
{
    DecoderLog log;
    Demuxer demuxer;
    if (demuxer.open(path, log) < 0) {
        m_error = QStringLiteral("FFmpeg cannot open %1").arg(path);
        return false;
    }
    const AVFormatContext *format = demuxer.context();
    m_mp4 = true;
    m_identification.title = metadataValue(format->metadata, "title");
    m_identification.tracks.clear();
    m_tags.clear();
    QStringList global;
    const AVDictionaryEntry *tag = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks the whole
    // dictionary.
    while ((tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
        const QString key = QString::fromUtf8(tag->key).toLower();
        if (!isMuxerTag(key))
            global << key + QLatin1Char('=') + QString::fromUtf8(tag->value);
    }
    global.sort();
    // Global tags are kept under -1, the segment's key, as parseTags does for Matroska.
    m_tags[-1] = global;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream *stream = format->streams[i];
        // Attached pictures are skipped and do not count as tracks.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        // The text track QuickTime keeps the chapters in; FFmpeg reads them from it as chapters.
        if (format->nb_chapters > 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
            stream->codecpar->codec_id == AV_CODEC_ID_BIN_DATA)
            continue;
        Track track;
        // The id is FFmpeg's stream index, so skipped streams leave gaps. TrackCheck::sourceStream
        // matches MediaIndex streams on this index.
        track.id = int(i);
        track.type = trackTypeOf(stream->codecpar->codec_type, &track.typeName);
        track.codec = QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id));
        // QuickTime's "unspecified" reads as no language.
        track.language = metadataValue(stream->metadata, "language");
        if (track.language.isEmpty())
            track.language = QStringLiteral("und");
        // Matroska's form of the same language.
        track.language = bibliographicLanguage(track.language);
        track.name = metadataValue(stream->metadata, "handler_name");
        if (isDefaultHandlerName(track.name))
            track.name.clear();
        track.isDefault = stream->disposition & AV_DISPOSITION_DEFAULT;
        track.forced = stream->disposition & AV_DISPOSITION_FORCED;
        if (track.type == MkvIdentification::TrackType::Video) {
            const AVCodecParameters *video = stream->codecpar;
            track.pixelDimensions = QStringLiteral("%1x%2").arg(video->width).arg(video->height);
            const AVRational aspect = video->sample_aspect_ratio;
            // Example: 720x576 with a sample aspect ratio of 16:15 shows as 768x576. A ratio with
            // a zero or negative part keeps the stored width.
            const int shownWidth = aspect.num > 0 && aspect.den > 0
                                       ? int(av_rescale(video->width, aspect.num, aspect.den))
                                       : video->width;
            track.displayDimensions = QStringLiteral("%1x%2").arg(shownWidth).arg(video->height);
        }
        m_identification.tracks << track;
    }
    m_identification.valid = true;
    return true;
}

bool TrackIdentifier::identify(const QString &path, const std::atomic<bool> &abort)
{
    // -J reports an unreadable file in its JSON and exits 2: the JSON decides.
    const ToolOutput run = runToEnd(mkvIdentificationCall(path), abort, 2, s_maxOutputBytes);
    // An abort is checked both in the run's outcome and in the flag, in case it was set after the
    // tool ended.
    if (run.result.outcome == ToolResult::Outcome::Aborted || abort) {
        m_error = QStringLiteral("Aborted");
        return false;
    }
    m_identification = MkvIdentification::parse(run.standardOutput);
    if (!run.result.succeeded() || !m_identification.valid) {
        m_error = QStringLiteral("mkvmerge cannot identify %1").arg(path);
        return false;
    }
    // For MP4 the mkvmerge result is replaced by FFmpeg's view; its success then decides the
    // return value.
    if (m_identification.container == MkvIdentification::Container::Mp4)
        return identifyMp4(path);
    return true;
}

bool TrackIdentifier::readTags(const QString &path, const std::atomic<bool> &abort)
{
    // An MP4 file's tags came with its identification.
    if (m_mp4)
        return true;
    // The UI language is fixed, so the tool's messages have a predictable language.
    ToolCall call(ToolLocator::executable(ToolLocator::mkvextract()));
    call.add(QStringLiteral("--ui-language"));
    call.add(QStringLiteral("en_US"));
    call.addPath(path);
    call.add(QStringLiteral("tags"));
    // An error shows in what it writes: no tag list.
    const ToolOutput run = runToEnd(call, abort, 2, s_maxOutputBytes);
    if (run.result.outcome == ToolResult::Outcome::Aborted || abort) {
        m_error = QStringLiteral("Aborted");
        return false;
    }
    if (!run.result.succeeded()) {
        m_error = run.result.failureText();
        return false;
    }
    if (!parseTags(run.standardOutput)) {
        m_error = QStringLiteral("mkvextract cannot read the tags of %1").arg(path);
        return false;
    }
    return true;
}

bool TrackIdentifier::parseTags(const QByteArray &xml)
{
    // Old tags are cleared first, so a failed parse leaves no tags from an earlier one.
    m_tags.clear();
    // A file without tags gives nothing.
    if (xml.trimmed().isEmpty())
        return true;
    QXmlStreamReader reader(xml);
    // Output that is not empty and does not open with a Tags element counts as unreadable.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("Tags"))
        return false;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Tag")) {
            reader.skipCurrentElement();
            continue;
        }
        // A TrackUID that matches no identified track gives -2, so its entries are stored under a
        // key that no track id reaches.
        int target = -1; // the segment's unless it names a track
        bool otherTarget = false;
        QStringList entries;
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("Targets")) {
                while (reader.readNextStartElement()) {
                    const QString name = reader.name().toString();
                    const QString text = reader.readElementText().trimmed();
                    if (name == QLatin1String("TrackUID")) {
                        target = -2;
                        for (const Track &track : qAsConst(m_identification.tracks)) {
                            if (track.uid == text.toDouble())
                                target = track.id;
                        }
                    } else if (name.endsWith(QLatin1String("UID"))) {
                        // Any other UID target, such as a chapter, edition or attachment, makes
                        // the whole Tag be skipped.
                        otherTarget = true;
                    }
                }
            } else if (reader.name() == QLatin1String("Simple")) {
                readSimple(reader, QString(), &entries);
            } else {
                reader.skipCurrentElement();
            }
        }
        // Tags of chapters, editions and attachments are not the tracks' business.
        if (otherTarget)
            continue;
        // Several Tag elements for the same target add to one list.
        m_tags[target] << entries;
    }
    if (reader.hasError())
        return false;
    // Sorting makes comparisons ignore the order in which the tags were written.
    for (QStringList &list : m_tags)
        list.sort();
    return true;
}
