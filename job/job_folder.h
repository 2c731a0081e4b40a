#pragma once

#include <QString>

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

private:
    QString m_path;
};
