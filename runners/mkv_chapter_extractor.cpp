/*
 * Runs mkvextract in its chapters mode. createCall builds the arguments source, "chapters" and
 * output, and extract starts that call through startExtraction, which first clears earlier output.
 */
#include "runners/mkv_chapter_extractor.h"

MkvChapterExtractor::MkvChapterExtractor(QObject *parent) : MkvExtractRunner(parent)
{
    setObjectName(QStringLiteral("MkvChapterExtractor"));
}

void MkvChapterExtractor::extract(const QString &source, const QString &output)
{
    startExtraction(QStringLiteral("Mkv chapter extractor call: "), createCall(source, output));
}

ToolCall MkvChapterExtractor::createCall(const QString &source, const QString &output) const
{
    ToolCall call(program());
    call.addPath(source);
    call.add(QStringLiteral("chapters"));
    call.addPath(output);
    return call;
}
