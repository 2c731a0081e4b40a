#include "verify/track_identifier.h"

#include "common/matroska_tags.h"
#include "runners/tool_locator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QXmlStreamReader>

namespace {

// Far more than any file's tags; a larger list is not read.
constexpr qint64 s_maxTagsBytes = 64 * 1024 * 1024;

// Runs program and waits for it, checking abort; false with *error on failure or abort.
bool runTool(const QString &program, const QStringList &arguments, const std::atomic<bool> &abort,
             QByteArray *output, QString *error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        *error = QStringLiteral("Cannot start %1: %2").arg(program, process.errorString());
        return false;
    }
    process.closeWriteChannel();
    while (!process.waitForFinished(100)) {
        if (process.state() == QProcess::NotRunning)
            break;
        output->append(process.readAllStandardOutput());
        if (abort || output->size() > s_maxTagsBytes) {
            process.kill();
            process.waitForFinished();
            *error = abort ? QStringLiteral("Aborted") : QStringLiteral("%1 wrote too much").arg(program);
            return false;
        }
    }
    output->append(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit;
}

// One <Simple> and the ones nested in it, as "NAME=value" lines with the outer names in front.
void readSimple(QXmlStreamReader &reader, const QString &prefix, QStringList *entries)
{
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
    if (prefix.isEmpty() && isStatisticsTagName(name))
        return;
    *entries << full + QLatin1Char('=') + value;
    for (const QString &entry : qAsConst(nested))
        *entries << full + QLatin1Char('/') + entry;
}

} // namespace

bool TrackIdentifier::identify(const QString &path, const std::atomic<bool> &abort)
{
    QByteArray output;
    const bool ran =
        runTool(ToolLocator::executable(ToolLocator::mkvmerge()),
                {QStringLiteral("--ui-language"), QStringLiteral("en_US"), QStringLiteral("-J"), path}, abort,
                &output, &m_error);
    if (abort) {
        m_error = QStringLiteral("Aborted");
        return false;
    }
    // -J reports an unreadable file in its JSON and exits 2.
    if (!ran || !parse(output)) {
        m_error = QStringLiteral("mkvmerge cannot identify %1").arg(path);
        return false;
    }
    return true;
}

bool TrackIdentifier::readTags(const QString &path, const std::atomic<bool> &abort)
{
    QByteArray output;
    const bool ran =
        runTool(ToolLocator::executable(ToolLocator::mkvextract()),
                {QStringLiteral("--ui-language"), QStringLiteral("en_US"), path, QStringLiteral("tags")},
                abort, &output, &m_error);
    if (!ran || abort)
        return false;
    if (!parseTags(output)) {
        m_error = QStringLiteral("mkvextract cannot read the tags of %1").arg(path);
        return false;
    }
    return true;
}

bool TrackIdentifier::parse(const QByteArray &json)
{
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    if (!root.value(QStringLiteral("tracks")).isArray())
        return false;
    m_tracks.clear();
    m_title = root.value(QStringLiteral("container"))
                  .toObject()
                  .value(QStringLiteral("properties"))
                  .toObject()
                  .value(QStringLiteral("title"))
                  .toString();
    for (const QJsonValue &value : root.value(QStringLiteral("tracks")).toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonObject properties = object.value(QStringLiteral("properties")).toObject();
        Track track;
        track.id = object.value(QStringLiteral("id")).toInt(-1);
        track.type = object.value(QStringLiteral("type")).toString();
        track.codec = object.value(QStringLiteral("codec")).toString();
        track.codecId = properties.value(QStringLiteral("codec_id")).toString();
        track.language = properties.value(QStringLiteral("language")).toString();
        track.languageIetf = properties.value(QStringLiteral("language_ietf")).toString();
        track.name = properties.value(QStringLiteral("track_name")).toString();
        track.isDefault = properties.value(QStringLiteral("default_track")).toBool();
        track.forced = properties.value(QStringLiteral("forced_track")).toBool();
        track.enabled = properties.value(QStringLiteral("enabled_track")).toBool(true);
        track.displayDimensions = properties.value(QStringLiteral("display_dimensions")).toString();
        track.pixelDimensions = properties.value(QStringLiteral("pixel_dimensions")).toString();
        track.uid = properties.value(QStringLiteral("uid")).toDouble();
        m_tracks << track;
    }
    return true;
}

bool TrackIdentifier::parseTags(const QByteArray &xml)
{
    m_tags.clear();
    // A file without tags gives nothing.
    if (xml.trimmed().isEmpty())
        return true;
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("Tags"))
        return false;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Tag")) {
            reader.skipCurrentElement();
            continue;
        }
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
                        for (const Track &track : qAsConst(m_tracks)) {
                            if (track.uid == text.toDouble())
                                target = track.id;
                        }
                    } else if (name.endsWith(QLatin1String("UID"))) {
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
        m_tags[target] << entries;
    }
    if (reader.hasError())
        return false;
    for (QStringList &list : m_tags)
        list.sort();
    return true;
}
