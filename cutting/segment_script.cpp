#include "cutting/segment_script.h"

#include "common/helpers.h"

namespace {

// A script string literal for text: "text", or """text""" when text holds a double quote.
// Empty when no literal can hold it: a line break ends the statement, and a trailing quote or
// three quotes in a row would end the triple-quoted form early.
QString scriptString(const QString &text)
{
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(0)))
        return QString();
    if (!text.contains(QLatin1Char('"')))
        return QLatin1Char('"') + text + QLatin1Char('"');
    if (text.contains(QLatin1String("\"\"\"")) || text.endsWith(QLatin1Char('"')))
        return QString();
    return QLatin1String("\"\"\"") + text + QLatin1String("\"\"\"");
}

} // namespace

QString SegmentScript::pathFor(const QString &source, const QString &tempFolder)
{
    return withoutTrailingSeparator(tempFolder) + QLatin1Char('/') + baseNameOf(source) +
           QLatin1String(".avs");
}

QString SegmentScript::fieldOrderLine(ScanOrder scanOrder)
{
    switch (scanOrder) {
    case ScanOrder::BottomFieldFirst:
        return QStringLiteral("AssumeBFF()");
    case ScanOrder::TopFieldFirst:
        return QStringLiteral("AssumeTFF()");
    case ScanOrder::Progressive:
        break;
    }
    return QString();
}

QStringList SegmentScript::lines(const QString &source, const QString &lastLine, ScanOrder scanOrder,
                                 const QString &pluginPath, QString *error)
{
    const QString plugin = scriptString(pluginPath);
    const QString file = scriptString(source);
    if (plugin.isEmpty() || file.isEmpty()) {
        if (error)
            *error = tr("Can't write the path %1 into an avisynth script.")
                         .arg(plugin.isEmpty() ? pluginPath : source);
        return {};
    }
    const QString fieldOrder = fieldOrderLine(scanOrder);
    const QString threads = fieldOrder.isEmpty() ? QString() : QStringLiteral(", threads=1");
    return {QStringLiteral("LoadPlugin(%1)").arg(plugin),
            QStringLiteral("LWLibavVideoSource(%1%2, cache=false)").arg(file, threads), fieldOrder, lastLine};
}
