#include "cutting/viewer_script.h"

#include "common/helpers.h"
#include "runners/tool_locator.h"

#include <QCoreApplication>
#include <QFileInfo>

QString scriptStringLiteral(const QString &text)
{
    const QLatin1String quote("\"");
    const QLatin1String tripleQuote("\"\"\"");
    // A carriage return would not survive the script file's line-end normalisation, and a NUL
    // would end the name early where it is opened.
    if (text.contains(QLatin1Char('\r')) || text.contains(QChar(0)))
        return QString();
    if (!text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return quote + text + quote;
    // A triple-quoted string ends at the first """, so it cannot hold one nor end in a quote.
    if (text.contains(tripleQuote) || text.endsWith(QLatin1Char('"')))
        return QString();
    return tripleQuote + text + tripleQuote;
}

QString createViewerScript(const QString &inputFile, const QString &tempFolder)
{
    return createViewerScript(inputFile, tempFolder, nullptr);
}

QString createViewerScript(const QString &inputFile, const QString &tempFolder, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return QString();
    };
    // A relative source's folder is the working folder, never the file-system root.
    const QString folder =
        tempFolder.isEmpty() ? QFileInfo(inputFile).absolutePath() : withoutTrailingSeparator(tempFolder);
    const QString scriptPath = folder + QLatin1Char('/') + baseNameOf(inputFile) + QLatin1String(".avs");
    if (QFileInfo(scriptPath).absoluteFilePath() == QFileInfo(inputFile).absoluteFilePath())
        return fail(
            QCoreApplication::translate("ViewerScript", "The viewer script would replace the source %1.")
                .arg(inputFile));
    // The script may be read from another folder: it names the source by its absolute path.
    const QString source = QFileInfo(inputFile).absoluteFilePath();
    const QString plugin = ToolLocator::sourcePlugin();
    for (const QString &path : {source, plugin}) {
        if (scriptStringLiteral(path).isEmpty())
            return fail(QCoreApplication::translate("ViewerScript",
                                                    "Can't write the path %1 into an avisynth script.")
                            .arg(path));
    }

    const QStringList lines{
        QStringLiteral("LoadPlugin(%1)").arg(scriptStringLiteral(plugin)),
        QStringLiteral("LWLibavVideoSource(%1, cache=false, repeat=true)").arg(scriptStringLiteral(source))};
    if (saveTextFile(lines.join(QLatin1Char('\n')), scriptPath) != 0)
        return fail(QCoreApplication::translate("ViewerScript", "Couldn't write the viewer script %1.")
                        .arg(scriptPath));
    return scriptPath;
}
