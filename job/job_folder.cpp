/*
 * Makes, marks and removes the job's temporary folders on a POSIX system. create makes a unique
 * "clipwright-XXXXXX" folder with mkdtemp and writes an owner mark into it: the process id and its
 * start time, read from /proc. If the mark cannot be written, the new folder is removed again.
 * removeLeftovers later deletes the marked folders whose mark no longer matches a running process,
 * and release drops the mark so that a kept folder is never taken for a leftover.
 */
#include "job/job_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mark file's name; only folders holding it as a regular file are taken for a job's.
const char ownerFile[] = ".clipwright-job";

QString baseFolder(const QString &parent)
{
    return parent.isEmpty() ? QDir::tempPath() : parent;
}

} // namespace

bool JobFolder::create(const QString &parent, QString *error)
{
    const QString base = parent.isEmpty() ? QDir::tempPath() : parent;
    // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer, which is
    // decoded back into m_path afterwards.
    QByteArray pattern = QFile::encodeName(QDir(base).absoluteFilePath(QStringLiteral("clipwright-XXXXXX")));
    // mkdtemp makes a new folder with mode 0700, or fails.
    if (!::mkdtemp(pattern.data())) {
        // errno is saved before any Qt call can change it; running out of space or quota gets the
        // short "no space left" message.
        const int failure = errno;
        *error = failure == ENOSPC || failure == EDQUOT
                     ? QCoreApplication::translate("JobFolder", "no space left on %1").arg(base)
                     : QCoreApplication::translate("JobFolder", "Couldn't create a folder in %1: %2")
                           .arg(base, QString::fromLocal8Bit(std::strerror(failure)));
        return false;
    }
    m_path = QFile::decodeName(pattern);
    return markOwned(error);
}

bool JobFolder::markOwned(QString *error)
{
    QFile mark(QDir(m_path).filePath(QLatin1String(ownerFile)));
    const QByteArray owner = ownerMark(QCoreApplication::applicationPid());
    // An empty mark (no readable /proc entry) fails as well; NewOnly refuses a mark file that
    // already exists.
    if (!owner.isEmpty() && mark.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
        mark.write(owner) == owner.size() && mark.flush())
        return true;
    *error = QCoreApplication::translate("JobFolder", "Couldn't write %1: %2")
                 .arg(mark.fileName(), mark.errorString());
    mark.close();
    // Removes the folder just made, so no unmarked folder is left behind.
    remove();
    return false;
}

void JobFolder::release()
{
    if (!m_path.isEmpty())
        QFile::remove(QDir(m_path).filePath(QLatin1String(ownerFile)));
}

QByteArray JobFolder::ownerMark(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray stat = file.read(4096);
    // After the command name in parentheses, the start time is the 20th field.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() < 20)
        return QByteArray();
    return QByteArray::number(pid) + ' ' + fields.at(19) + '\n';
}

QStringList JobFolder::removeLeftovers(const QString &parent)
{
    QStringList removed;
    const QDir base(baseFolder(parent));
    const QStringList names =
        base.entryList({QStringLiteral("clipwright-??????")}, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden);
    for (const QString &name : names) {
        const QString path = base.filePath(name);
        struct stat folder = {};
        // Only a real folder of ours (mkdtemp made it 0700 for us).
        if (::lstat(QFile::encodeName(path).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            folder.st_uid != ::geteuid())
            continue;
        const QString markPath = QDir(path).filePath(QLatin1String(ownerFile));
        struct stat markStat = {};
        if (::lstat(QFile::encodeName(markPath).constData(), &markStat) != 0 || !S_ISREG(markStat.st_mode))
            continue; // being made by another job, kept for the user, or none of ours
        QFile mark(markPath);
        if (!mark.open(QIODevice::ReadOnly))
            continue;
        // A whole mark fits in 64 bytes; a garbled or cut-off mark fails the number or newline
        // test, and the folder is kept.
        const QByteArray owner = mark.read(64);
        bool ok = false;
        const qint64 pid = owner.left(owner.indexOf(' ')).toLongLong(&ok);
        if (!ok || pid <= 0 || !owner.endsWith('\n'))
            continue;
        // A running owner, or a process that took over its id and started later, tells apart.
        if (ownerMark(pid) == owner)
            continue;
        // A mismatch means no process has that id any more, or the process with it started at
        // another time, so the owner has gone.
        if (QDir(path).removeRecursively())
            removed << path;
    }
    return removed;
}

bool JobFolder::remove()
{
    // Having no folder counts as success; on failure the path is kept, so a later call can try
    // again.
    if (m_path.isEmpty())
        return true;
    const bool removed = QDir(m_path).removeRecursively();
    if (removed)
        m_path.clear();
    return removed;
}
