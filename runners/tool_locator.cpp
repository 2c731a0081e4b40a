/*
 * Resolves tool and library paths against the running program's directory and builds an
 * environment in which programs find the frame server there.
 */
#include "runners/tool_locator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ToolLocator::applicationDirectory()
{
    return QCoreApplication::applicationDirPath();
}

QString ToolLocator::executable(const QString &tool)
{
    // A file of that name beside the program is used only if it is an executable file; otherwise
    // the search path decides.
    const QFileInfo local(QDir(applicationDirectory()).filePath(tool));
    if (local.isFile() && local.isExecutable())
        return local.absoluteFilePath();
    const QString found = QStandardPaths::findExecutable(tool);
    return found.isEmpty() ? tool : found;
}

QString ToolLocator::frameServerLibrary()
{
    return QDir(applicationDirectory()).filePath(frameServerLibraryName());
}

QString ToolLocator::sourcePlugin()
{
    return QDir(applicationDirectory()).filePath(sourcePluginName());
}

QProcessEnvironment ToolLocator::frameServerEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString existing = environment.value(QStringLiteral("LD_LIBRARY_PATH"));
    const QString directory = applicationDirectory();
    // The program's directory goes before any existing entries, so a library installed there is
    // found first.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
                       existing.isEmpty() ? directory : directory + QLatin1Char(':') + existing);
    return environment;
}
