/*
 * Turns a byte buffer into an XmlElement tree with QXmlStreamReader and writes one back with
 * QXmlStreamWriter. parse skips to the first start tag and hands it to readElement, which recurses
 * once per child element, gathers character data into text and trims it at the element's end tag.
 * writeElement mirrors the tree, writing childless elements as text elements and others as a start
 * tag, their children and an end tag.
 */
#include "common/xml_element.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// The reader stands just past the element's start tag; depth is 1 for the root. True at the
// matching end tag; false when a child would go past maxDepth, or when tokens run out first.
bool readElement(QXmlStreamReader &reader, XmlElement *element, int depth, int maxDepth)
{
    element->name = reader.name().toString();
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // With maxDepth 16 an element at depth 16 may not have children, so a 17th level fails
            // the whole read.
            if (depth >= maxDepth)
                return false;
            XmlElement child;
            if (!readElement(reader, &child, depth + 1, maxDepth))
                return false;
            element->children << child;
        } else if (token == QXmlStreamReader::Characters) {
            // Text arrives in several Characters tokens (entities, CDATA, whitespace between
            // children), so it is appended and only trimmed at the end tag.
            element->text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            element->text = element->text.trimmed();
            return true;
        }
    }
    return false;
}

void writeElement(QXmlStreamWriter &writer, const XmlElement &element)
{
    // An element with children is written without its text.
    if (element.children.isEmpty()) {
        writer.writeTextElement(element.name, element.text);
        return;
    }
    writer.writeStartElement(element.name);
    for (const XmlElement &child : element.children)
        writeElement(writer, child);
    writer.writeEndElement();
}

} // namespace

// The first child of that name only; the pointer stays valid while children is not changed.
const XmlElement *XmlElement::child(const QString &childName) const
{
    for (const XmlElement &element : children) {
        if (element.name == childName)
            return &element;
    }
    return nullptr;
}

XmlElement *XmlElement::child(const QString &childName)
{
    for (XmlElement &element : children) {
        if (element.name == childName)
            return &element;
    }
    return nullptr;
}

bool XmlElement::parse(const QByteArray &xml, XmlElement *root, QString *error, int maxBytes, int maxDepth)
{
    *root = XmlElement();
    if (xml.size() > maxBytes) {
        *error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // readElement fails without a reader error only on the depth limit, since running out
            // of input is a stream error.
            if (!readElement(reader, root, 1, maxDepth)) {
                *error = reader.hasError() ? reader.errorString()
                                           : QStringLiteral("nested deeper than %1 elements").arg(maxDepth);
                return false;
            }
            // Anything after the root's end tag is never read, so it is neither checked nor
            // reported.
            break;
        }
    }
    // An empty buffer or one with only a prolog yields no start tag and leaves the name empty.
    if (reader.hasError() || root->name.isEmpty()) {
        *error = reader.hasError() ? reader.errorString() : QStringLiteral("no element");
        return false;
    }
    return true;
}

QByteArray XmlElement::toXml() const
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writeElement(writer, *this);
    writer.writeEndDocument();
    return xml;
}
