/*
 * Keeps the recent-file list and the three remembered folders in an INI file in the user's scope.
 * Every read and write opens a fresh QSettings through openSettings, so each call works on the
 * file as it is at that moment.
 */
#include "app/app_settings.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <memory>

namespace {

// One file for the user: ~/.config/Clipwright/clipwright.conf (or under XDG_CONFIG_HOME).
std::unique_ptr<QSettings> openSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Clipwright"), QStringLiteral("clipwright"));
}

} // namespace

const QString AppSettings::RecentFilesKey = QStringLiteral("recentFiles");
const QString AppSettings::SourceFolderKey = QStringLiteral("folders/source");
const QString AppSettings::OutputFolderKey = QStringLiteral("folders/output");
const QString AppSettings::TempFolderKey = QStringLiteral("folders/temp");

QStringList AppSettings::recentFiles() const
{
    QStringList files;
    const QStringList stored = openSettings()->value(RecentFilesKey).toStringList();
    for (const QString &file : stored) {
        // Stops at MaxRecentFiles entries that are kept, not entries that are read.
        if (files.size() == MaxRecentFiles)
            break;
        // Empty entries, repeats and paths that are no longer regular files are skipped, so a gone
        // file drops out on the next write.
        if (!file.isEmpty() && !files.contains(file) && QFileInfo(file).isFile())
            files << file;
    }
    return files;
}

void AppSettings::addRecentFile(const QString &file)
{
    if (file.isEmpty())
        return;
    QStringList files = recentFiles();
    files.removeAll(file);
    files.prepend(file);
    // Example: eight stored files plus a new one make nine entries; mid keeps the first eight,
    // dropping the oldest.
    setValue(RecentFilesKey, QStringList(files.mid(0, MaxRecentFiles)));
}

QString AppSettings::sourceFolder() const
{
    return existingFolder(SourceFolderKey);
}

void AppSettings::setSourceFolder(const QString &folder)
{
    setValue(SourceFolderKey, folder);
}

QString AppSettings::outputFolder() const
{
    return existingFolder(OutputFolderKey);
}

void AppSettings::setOutputFolder(const QString &folder)
{
    setValue(OutputFolderKey, folder);
}

QString AppSettings::tempFolder() const
{
    return existingFolder(TempFolderKey);
}

void AppSettings::setTempFolder(const QString &folder)
{
    setValue(TempFolderKey, folder);
}

QString AppSettings::existingFolder(const QString &key)
{
    const QString folder = openSettings()->value(key).toString();
    // A stored path that is no longer a folder reads as empty, so callers fall back to their own
    // default.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void AppSettings::setValue(const QString &key, const QVariant &value)
{
    const std::unique_ptr<QSettings> settings = openSettings();
    settings->setValue(key, value);
    // Writes to disk at once, so another window's next read sees the change.
    settings->sync();
}
