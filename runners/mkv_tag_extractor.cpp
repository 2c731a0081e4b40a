/*
 * Runs mkvextract to write a source's tags as XML, and filters such XML. parseTags reads it into
 * an Element tree with size and depth bounds; trackTags keeps the tags aimed at one track alone,
 * globalTags those aimed at no UID at all, and writeTags serializes what is kept into a new Tags
 * document, or nothing when none remains. readWritten reads one byte past the size limit so
 * parseTags can refuse an oversized file.
 */
#include "runners/mkv_tag_extractor.h"

#include "common/matroska_tags.h"

#include <QIODevice>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Far more than any file's tags (a cover or lyrics in a tag take a few MiB); a larger list is refused
// rather than read.
constexpr int s_maxTagsBytes = 64 * 1024 * 1024;
// Tags is depth 0; a start element inside an element at depth 16 fails the parse, which bounds
// readElement's recursion.
constexpr int s_maxDepth = 16;

struct Element
{
    QString name;
    QString text;
    QList<Element> children;

    // First child with that name, or null; the pointer stays valid only while children is
    // unchanged.
    const Element *child(const QString &childName) const
    {
        for (const Element &element : children) {
            if (element.name == childName)
                return &element;
        }
        return nullptr;
    }
};

// Expects the reader on element's start tag and consumes through its end tag; returns false past
// the depth limit or when input ends before the end tag.
bool readElement(QXmlStreamReader &reader, Element *element, int depth)
{
    element->name = reader.name().toString();
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (depth >= s_maxDepth)
                return false;
            Element child;
            if (!readElement(reader, &child, depth + 1))
                return false;
            element->children << child;
        } else if (token == QXmlStreamReader::Characters) {
            // Text can arrive in several tokens, so it is appended.
            element->text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            // A value keeps its own spaces and line breaks; only the layout between elements goes.
            if (!element->children.isEmpty())
                element->text.clear();
            return true;
        }
    }
    return false;
}

// Childless elements are written as text elements, even with empty text; others recurse, their
// text having been cleared on reading.
void writeElement(QXmlStreamWriter &writer, const Element &element)
{
    if (element.children.isEmpty()) {
        writer.writeTextElement(element.name, element.text);
        return;
    }
    writer.writeStartElement(element.name);
    for (const Element &child : element.children)
        writeElement(writer, child);
    writer.writeEndElement();
}

// A Simple without a Name child is never a statistic.
bool isStatistic(const Element &simple)
{
    const Element *name = simple.child(QStringLiteral("Name"));
    return name && isStatisticsTagName(name->text);
}

} // namespace

MkvTagExtractor::MkvTagExtractor(QObject *parent) : MkvExtractRunner(parent)
{
    setObjectName(QStringLiteral("MkvTagExtractor"));
}

void MkvTagExtractor::extract(const QString &source, const QString &output)
{
    startExtraction(QStringLiteral("Mkv extractor call: "), createCall(source, output));
}

// Argument order here: source, the "tags" mode, then the output file.
ToolCall MkvTagExtractor::createCall(const QString &source, const QString &output) const
{
    ToolCall call(program());
    call.addPath(source);
    call.add(QStringLiteral("tags"));
    call.addPath(output);
    return call;
}

namespace {

// The tag list of xml; false, with a reason, for a document that is no tag list or too large.
bool parseTags(const QByteArray &xml, Element *tags, QString *error)
{
    const auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // 64 MiB is 67108864 bytes; readWritten returns at most one byte more, which lands here and is
    // refused.
    if (xml.size() > s_maxTagsBytes)
        return refuse(MkvTagExtractor::tr("the tags are larger than %1 bytes").arg(s_maxTagsBytes));
    // mkvextract writes nothing for a file without tags.
    if (xml.trimmed().isEmpty())
        return true;
    QXmlStreamReader reader(xml);
    // No DTD, no entities from outside: the document is data.
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    // Skips to the first start element; anything other than Tags, broken nesting or an XML error
    // refuses. Blank input already returned true with tags left empty, so callers then get no
    // tags.
    if (reader.name() != QLatin1String("Tags") || !readElement(reader, tags, 0) || reader.hasError())
        return refuse(MkvTagExtractor::tr("the tags are no Matroska tag list"));
    return true;
}

QByteArray writeTags(const QList<Element> &kept)
{
    // No kept tag gives an empty array, not an empty Tags document.
    if (kept.isEmpty())
        return QByteArray();
    QByteArray result;
    QXmlStreamWriter writer(&result);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Tags"));
    for (const Element &tag : kept) {
        writer.writeStartElement(tag.name);
        for (const Element &child : tag.children) {
            // A Targets left with no children after dropping its TrackUID is written as an empty
            // element rather than a text element.
            if (child.name == QLatin1String("Targets") && child.children.isEmpty())
                writer.writeEmptyElement(child.name);
            else
                writeElement(writer, child);
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return result;
}

} // namespace

// An empty trackUid, or a failed or blank parse, returns an empty array.
QByteArray MkvTagExtractor::trackTags(const QByteArray &xml, const QString &trackUid, QString *error)
{
    Element tags;
    if (!parseTags(xml, &tags, error) || trackUid.isEmpty())
        return QByteArray();

    QList<Element> kept;
    for (const Element &tag : qAsConst(tags.children)) {
        if (tag.name != QLatin1String("Tag"))
            continue;
        const Element *targets = tag.child(QStringLiteral("Targets"));
        if (!targets)
            continue;
        // Each TrackUID is compared with trackUid and left out of the copied Targets; the other
        // Targets children are copied.
        bool ours = false;
        Element target{targets->name, QString(), {}};
        for (const Element &child : targets->children) {
            if (child.name == QLatin1String("TrackUID"))
                ours = ours || child.text.trimmed() == trackUid;
            else
                target.children << child;
        }
        // A tag for several targets would lose the others: only tags of this track alone.
        int trackTargets = 0;
        // Counts every Targets child ending in UID, e.g. a tag with this TrackUID plus an
        // AttachmentUID counts 2 and is skipped.
        for (const Element &child : targets->children)
            trackTargets += child.name.endsWith(QLatin1String("UID")) ? 1 : 0;
        if (!ours || trackTargets != 1)
            continue;
        Element copy{tag.name, QString(), {target}};
        for (const Element &child : tag.children) {
            if (child.name == QLatin1String("Simple") && !isStatistic(child))
                copy.children << child;
        }
        // The copy starts with its Targets, so more than one child means at least one
        // non-statistics Simple survived.
        if (copy.children.size() > 1)
            kept << copy;
    }
    return writeTags(kept);
}

// Unlike trackTags, statistics tags are kept here, and any UID child in Targets excludes the tag.
QByteArray MkvTagExtractor::globalTags(const QByteArray &xml, QString *error)
{
    Element tags;
    if (!parseTags(xml, &tags, error))
        return QByteArray();
    QList<Element> kept;
    for (const Element &tag : qAsConst(tags.children)) {
        if (tag.name != QLatin1String("Tag"))
            continue;
        // A tag without a target is the segment's too.
        const Element *targets = tag.child(QStringLiteral("Targets"));
        bool global = true;
        for (const Element &child : targets ? targets->children : QList<Element>())
            global = global && !child.name.endsWith(QLatin1String("UID"));
        if (!global)
            continue;
        // A tag without Targets gets an empty Targets element in its copy.
        Element copy{tag.name, QString(), {targets ? *targets : Element{QStringLiteral("Targets"), {}, {}}}};
        for (const Element &child : tag.children) {
            if (child.name == QLatin1String("Simple"))
                copy.children << child;
        }
        if (copy.children.size() > 1)
            kept << copy;
    }
    return writeTags(kept);
}

QByteArray MkvTagExtractor::readWritten(QIODevice &file)
{
    // One byte over the limit lets parseTags tell a too-large file from one exactly at the limit.
    return file.read(s_maxTagsBytes + 1);
}
