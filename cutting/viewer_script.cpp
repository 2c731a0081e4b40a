#include "cutting/viewer_script.h"

#include "app/helpers.h"
#include "runners/tool_locator.h"

#include <QDir>

namespace {

// Script strings are double-quoted literals on one line without escapes.
bool fitsScriptString(const QString &text)
{
    return !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
           !text.contains(QLatin1Char('\r'));
}

} // namespace

QString createViewerScript(const QString &inputFile, const QString &tempFolder)
{
    const QString folder = tempFolder.isEmpty() ? folderOf(inputFile) : withoutTrailingSeparator(tempFolder);
    const QString scriptPath =
        QDir::toNativeSeparators(folder + QDir::separator() + baseNameOf(inputFile) + QLatin1String(".avs"));
    const QString sourcePath = shortPathOf(inputFile);
    const QString pluginPath = QDir::toNativeSeparators(ToolLocator::sourcePlugin());
    if (!fitsScriptString(sourcePath) || !fitsScriptString(pluginPath))
        return QString();

    const QStringList lines{
        QStringLiteral("LoadPlugin(\"%1\")").arg(pluginPath),
        QStringLiteral("LWLibavVideoSource(\"%1\", cache=false, repeat=true)").arg(sourcePath)};
    if (saveTextFile(lines.join(QLatin1Char('\n')), scriptPath) != 0)
        return QString();
    return scriptPath;
}
