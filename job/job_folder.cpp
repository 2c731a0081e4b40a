#include "job/job_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool JobFolder::create(const QString &parent, QString *error)
{
    const QString base = parent.isEmpty() ? QDir::tempPath() : parent;
    QByteArray pattern = QFile::encodeName(QDir(base).absoluteFilePath(QStringLiteral("clipwright-XXXXXX")));
    // mkdtemp makes a new folder with mode 0700, or fails.
    if (!::mkdtemp(pattern.data())) {
        const int failure = errno;
        *error = failure == ENOSPC || failure == EDQUOT
                     ? QCoreApplication::translate("JobFolder", "no space left on %1").arg(base)
                     : QCoreApplication::translate("JobFolder", "Couldn't create a folder in %1: %2")
                           .arg(base, QString::fromLocal8Bit(std::strerror(failure)));
        return false;
    }
    m_path = QFile::decodeName(pattern);
    return true;
}

bool JobFolder::remove()
{
    if (m_path.isEmpty())
        return true;
    const bool removed = QDir(m_path).removeRecursively();
    if (removed)
        m_path.clear();
    return removed;
}
