#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A small XML document as a tree of elements with text (no attributes, as Matroska's tag and
// chapter files have none), read with bounds on its size and depth.
struct XmlElement
{
    QString name;
    QString text; // trimmed; only for elements without children
    QList<XmlElement> children;

    const XmlElement *child(const QString &childName) const;
    XmlElement *child(const QString &childName);

    // The root element of xml; false with *error when it is no well-formed document, is larger than
    // maxBytes or deeper than maxDepth.
    static bool parse(const QByteArray &xml, XmlElement *root, QString *error, int maxBytes = 4 * 1024 * 1024,
                      int maxDepth = 16);
    // The document with this element as its root, indented, with an XML declaration.
    QByteArray toXml() const;
};
