#include "verify/track_identifier.h"

#include "common/matroska_tags.h"
#include "runners/tool_locator.h"
#include "runners/tool_run.h"

#include <QXmlStreamReader>

namespace {

// Far more than any file's tags or identification; a larger one is not read.
constexpr qint64 s_maxOutputBytes = 64 * 1024 * 1024;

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
    // -J reports an unreadable file in its JSON and exits 2: the JSON decides.
    const ToolOutput run = runToEnd(mkvIdentificationCall(path), abort, 2, s_maxOutputBytes);
    if (run.result.outcome == ToolResult::Outcome::Aborted || abort) {
        m_error = QStringLiteral("Aborted");
        return false;
    }
    m_identification = MkvIdentification::parse(run.standardOutput);
    if (!run.result.succeeded() || !m_identification.valid) {
        m_error = QStringLiteral("mkvmerge cannot identify %1").arg(path);
        return false;
    }
    return true;
}

bool TrackIdentifier::readTags(const QString &path, const std::atomic<bool> &abort)
{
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
                        for (const Track &track : qAsConst(m_identification.tracks)) {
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
