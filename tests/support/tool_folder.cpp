/*
 * Builds folders that stand in for the real media tools. Each tool name becomes a symlink to the
 * executable found on PATH, except one chosen tool, which is left out or replaced by a shell
 * script that gets the real path in REAL. findRealTools fills the process-wide table of real
 * paths, and make calls it on first use. PathOverride swaps PATH for its lifetime, and
 * childProcesses lists this process's children from /proc.
 */
#include "tool_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

QStringList ToolFolder::tools()
{
    return {QStringLiteral("mkvinfo"),   QStringLiteral("mkvmerge"), QStringLiteral("mkvextract"),
            QStringLiteral("mediainfo"), QStringLiteral("x264"),     QStringLiteral("ffmpeg")};
}

QHash<QString, QString> &ToolFolder::realTools()
{
    static QHash<QString, QString> paths;
    return paths;
}

bool ToolFolder::findRealTools(QString *missing)
{
    for (const QString &tool : tools()) {
        const QString path = QStandardPaths::findExecutable(tool);
        if (path.isEmpty()) {
            if (missing)
                *missing = tool;
            return false;
        }
        realTools().insert(tool, path);
    }
    return true;
}

QString ToolFolder::realTool(const QString &tool)
{
    return realTools().value(tool);
}

QString ToolFolder::make(const QString &folder, const QString &tool, const QString &script)
{
    // The lookup runs only while the table is empty; a failed lookup makes the result an empty
    // string.
    if (realTools().isEmpty() && !findRealTools())
        return QString();
    QDir().mkpath(folder);
    for (const QString &each : tools()) {
        const QString link = folder + QLatin1Char('/') + each;
        // QFile::link does not replace an existing file, so removing it first lets a folder be
        // built again.
        QFile::remove(link);
        if (each != tool) {
            QFile::link(realTools().value(each), link);
            continue;
        }
        // An empty script leaves the chosen tool missing from the folder.
        if (script.isEmpty())
            continue;
        QFile file(link);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(
            QStringLiteral("#!/bin/sh\nREAL='%1'\n%2\n").arg(realTools().value(each), script).toUtf8());
        file.close();
        // Without the owner-execute bit, the script could not be run through PATH.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    return folder;
}

PathOverride::PathOverride(const QString &path) : m_saved(qgetenv("PATH"))
{
    qputenv("PATH", path.toLocal8Bit());
}

PathOverride::~PathOverride()
{
    qputenv("PATH", m_saved);
}

// Finds direct children only, from Linux /proc; entries that cannot be opened are skipped.
QList<int> childProcesses()
{
    QList<int> children;
    const QString self = QString::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so count from its closing parenthesis.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // For "42 (my tool) S 17 ...", the fields start with "S" and "17", so pid 42 counts when
        // this process is 17.
        if (fields.size() > 1 && QString::fromLatin1(fields.at(1)) == self)
            children << pid;
    }
    return children;
}
