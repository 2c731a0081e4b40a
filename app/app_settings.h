#pragma once

#include <QString>
#include <QStringList>

class QVariant;

// What Clipwright remembers between runs: the sources opened last and the folders the user
// chose. Every value is read from and written to the user's settings file at once, so two
// windows see each other's changes.
class AppSettings
{
public:
    // The keys of the settings file.
    static const QString RecentFilesKey;
    static const QString SourceFolderKey;
    static const QString OutputFolderKey;
    static const QString TempFolderKey;
    static constexpr int MaxRecentFiles = 8;

    // Most recent first; files that no longer exist are left out.
    QStringList recentFiles() const;
    // Puts file first, drops an older entry of it and keeps at most MaxRecentFiles.
    void addRecentFile(const QString &file);

    // Where the source, output and temp-folder dialogs start; empty when never chosen or gone.
    QString sourceFolder() const;
    void setSourceFolder(const QString &folder);
    QString outputFolder() const;
    void setOutputFolder(const QString &folder);
    QString tempFolder() const;
    void setTempFolder(const QString &folder);

private:
    static QString existingFolder(const QString &key);
    static void setValue(const QString &key, const QVariant &value);
};
