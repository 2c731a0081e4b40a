#include "runners/mkv_tag_extractor.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

MkvTagExtractor::MkvTagExtractor(QObject *parent) : MkvExtractRunner(parent) {}

void MkvTagExtractor::extract(const QString &source, const QString &output)
{
    ToolCall call(program());
    call.addPath(source);
    call.add(QStringLiteral("tags"));
    call.addPath(output);
    startExtraction(QStringLiteral("Mkv tag extractor call: "), call);
}

QByteArray MkvTagExtractor::tagsOfTrack(const QByteArray &tagsXml, const QString &uid)
{
    QXmlStreamReader reader(tagsXml);
    QByteArray kept;
    int count = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("Tag"))
            continue;
        // Copy the tag element without its track targets, noting whether one of them is uid.
        QByteArray tag;
        QXmlStreamWriter writer(&tag);
        writer.writeCurrentToken(reader);
        bool ofTrack = false;
        int depth = 1;
        while (depth > 0 && !reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("TrackUID")) {
                ofTrack = ofTrack || reader.readElementText().trimmed() == uid;
                continue;
            }
            if (reader.isStartElement())
                ++depth;
            else if (reader.isEndElement())
                --depth;
            writer.writeCurrentToken(reader);
        }
        if (ofTrack) {
            kept += tag;
            ++count;
        }
    }
    if (reader.hasError() || count == 0)
        return QByteArray();
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tags>") + kept +
           QByteArrayLiteral("</Tags>\n");
}
