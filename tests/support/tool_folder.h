#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// A folder of tools for PATH: the real ones, except one replaced by a shell script (or left out).
// "$REAL" in the script is the real tool, so a script can fail only some calls.
class ToolFolder
{
public:
    static QStringList tools();
    // False when a tool cannot be found on PATH.
    static bool findRealTools(QString *missing = nullptr);
    // Makes folder; script "" leaves tool out. The folder's path, or empty on failure.
    static QString make(const QString &folder, const QString &tool, const QString &script);
    static QString realTool(const QString &tool);

private:
    static QHash<QString, QString> &realTools();
};

// Puts PATH back when a test ends, however it ends.
class PathOverride
{
public:
    explicit PathOverride(const QString &path);
    ~PathOverride();
    PathOverride(const PathOverride &) = delete;
    PathOverride &operator=(const PathOverride &) = delete;

private:
    QByteArray m_saved;
};

// The processes whose parent is this one.
QList<int> childProcesses();
