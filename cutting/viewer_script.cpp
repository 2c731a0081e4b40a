#include "cutting/viewer_script.h"

#include "common/helpers.h"
#include "runners/tool_locator.h"

#include <QDir>

QString scriptStringLiteral(const QString &text)
{
    const QLatin1String quote("\"");
    const QLatin1String tripleQuote("\"\"\"");
    if (!text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return quote + text + quote;
    // A triple-quoted string ends at the first """, so it cannot hold one nor end in a quote.
    if (text.contains(tripleQuote) || text.endsWith(QLatin1Char('"')))
        return QString();
    return tripleQuote + text + tripleQuote;
}

QString createViewerScript(const QString &inputFile, const QString &tempFolder)
{
    const QString folder = tempFolder.isEmpty() ? folderOf(inputFile) : withoutTrailingSeparator(tempFolder);
    const QString scriptPath =
        QDir::toNativeSeparators(folder + QDir::separator() + baseNameOf(inputFile) + QLatin1String(".avs"));
    const QString source = scriptStringLiteral(shortPathOf(inputFile));
    const QString plugin = scriptStringLiteral(QDir::toNativeSeparators(ToolLocator::sourcePlugin()));
    if (source.isEmpty() || plugin.isEmpty())
        return QString();

    const QStringList lines{QStringLiteral("LoadPlugin(%1)").arg(plugin),
                            QStringLiteral("LWLibavVideoSource(%1, cache=false, repeat=true)").arg(source)};
    if (saveTextFile(lines.join(QLatin1Char('\n')), scriptPath) != 0)
        return QString();
    return scriptPath;
}
