/*
 * Thin wrappers over POSIX calls on folders and paths. Each one encodes names with
 * QFile::encodeName, so the bytes match what the file system sees. Failures come back as nullopt,
 * an errno, or a fallback default. hiddenFilePattern measures names with fileNameBytes against a
 * limit such as longestFileName gives.
 */
#include "common/file_system.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

std::optional<qint64> availableBytes(const QString &folder)
{
    struct statvfs info = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return std::nullopt;
    // f_bavail counts the blocks left to unprivileged users and f_frsize is their size; the
    // product is taken in 64 bits.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

int longestFileName(const QString &folder)
{
    const long longest = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    // pathconf gives −1 for no limit or an error, which becomes 255; larger answers are capped at
    // 4096.
    return longest > 0 ? static_cast<int>(std::min(longest, 4096L)) : 255;
}

int fileNameBytes(const QString &name)
{
    return QFile::encodeName(name).size();
}

bool onSameFileSystem(const QString &a, const QString &b)
{
    struct stat first = {};
    struct stat second = {};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev;
}

int moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of overwriting, in one step.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS mean the flag or the call is unsupported; any other errno, EEXIST included,
    // is the answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on an existing name just as well.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    ::unlink(source.constData());
    return 0;
}

QString hiddenFilePattern(const QString &name, const QString &tag, int nameMax)
{
    const QString full = QLatin1Char('.') + name + QLatin1Char('.') + tag + QLatin1String("-XXXXXX");
    if (fileNameBytes(full) <= nameMax)
        return full;
    // The fallback keeps 16 hex digits of the hash, so its length depends only on tag and never on
    // name.
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Sha1).toHex().left(16);
    return QLatin1Char('.') + tag + QLatin1Char('-') + QString::fromLatin1(hash) + QLatin1String("-XXXXXX");
}

int newFileMode()
{
    // /proc tells the mask without changing it; umask() itself would change it for every thread.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            // "Umask:\t0022" gives "0022", read in base 8 as 022, and 0666 & ~022 is 0644.
            const int mask = line.mid(6).trimmed().toInt(&ok, 8);
            if (ok)
                return 0666 & ~mask;
        }
    }
    // The answer when /proc cannot be read or has no Umask line.
    return 0644;
}

QString byteSizeText(qint64 bytes)
{
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg((bytes + 1023) / 1024);
    return QStringLiteral("%1 MiB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
}

int probeFolder(const QString &folder)
{
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".clipwright-XXXXXX")));
    // mkostemp creates a new uniquely named file, which proves the folder takes one. The file is
    // closed and removed at once.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(pattern.constData());
    return 0;
}
