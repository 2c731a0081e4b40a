#pragma once

#include <QString>
#include <QStringList>

// The job's own folder: made new (never an existing one) with only the user's access, inside
// the chosen temporary folder. Everything the job writes before the output lives here, so
// removing it removes exactly what the job made.
class JobFolder
{
public:
    // An empty parent means the system's temporary folder. False, with the reason, when none
    // could be made.
    bool create(const QString &parent, QString *error);
    QString path() const { return m_path; }
    bool exists() const { return !m_path.isEmpty(); }
    // Removes the folder and what is in it (links themselves, never what they point to).
    bool remove();
    // The folder is kept for the user: it loses its owner mark, so that no later job takes it for a
    // leftover.
    void release();

    // Removes the job folders in parent (empty: the system's temporary folder) whose owning process
    // has gone, as after a kill -9: only ours, marked with an owner that is no longer running.
    // Returns the folders removed.
    static QStringList removeLeftovers(const QString &parent);
    // The owner mark of a running process: its id and its start time since boot, which tells it
    // from a later process with the same id. Empty when it is not running.
    static QByteArray ownerMark(qint64 pid);

private:
    // Writes the owner mark of this process into the new folder.
    bool markOwned(QString *error);

private:
    QString m_path;
};
