/*
 * Checks, before any work, whether --report may write to a path, and writes the report there at
 * the end. check() stores the absolute path in m_path, which write() relies on, so check() must
 * run first. check() refuses a path that is the same file as one of the guarded job files, a
 * missing folder, a name too long for its folder, an existing file that is not an earlier report,
 * and a folder that cannot be written or is short of space. write() puts the JSON into a new
 * hidden file beside the target and syncs it. It then renames that file over an earlier report, or
 * moves it without replacing anything.
 */
#include "cli/report_file.h"

#include "common/file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Our reports are small; anything larger is no report of ours.
constexpr qint64 LargestReport = 64 * 1024 * 1024;

// The C library's text for an errno value, decoded from the local encoding.
QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The place a path names: the file itself when it exists (links and hard links too), else its
// folder resolved and its name.
QString placeOf(const QString &path, struct stat *info, bool *exists)
{
    *exists = ::stat(QFile::encodeName(path).constData(), info) == 0;
    const QFileInfo file(path);
    // canonicalFilePath() is empty for a folder that does not exist; the absolute path as written
    // is then used instead.
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
}

// When both files exist, device and inode are compared, so two links to the same file match.
// Otherwise the resolved places are compared as text, which covers an output that does not exist
// yet.
bool samePlace(const QString &a, const QString &b)
{
    struct stat first = {};
    struct stat second = {};
    bool firstExists = false;
    bool secondExists = false;
    const QString placeA = placeOf(a, &first, &firstExists);
    const QString placeB = placeOf(b, &second, &secondExists);
    if (firstExists && secondExists)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return placeA == placeB;
}

} // namespace

// A report is a JSON object whose "verdict" is one of the three below and that has both "reason"
// and "joins". For example, {"verdict":"passed"} alone is not one.
bool ReportFile::isReport(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject json = document.object();
    static const QStringList verdicts{QStringLiteral("passed"), QStringLiteral("failed"),
                                      QStringLiteral("not checked")};
    return verdicts.contains(json.value(QStringLiteral("verdict")).toString()) &&
           json.contains(QStringLiteral("reason")) && json.contains(QStringLiteral("joins"));
}

QString ReportFile::check(const QString &path, const QStringList &guarded)
{
    const QFileInfo info(path);
    m_path = info.absoluteFilePath();
    for (const QString &entry : guarded) {
        // Each entry is split at its first newline into a label and a path. An entry with an empty
        // path, such as a cut file that was not given, is skipped.
        const QString what = entry.section(QLatin1Char('\n'), 0, 0);
        const QString other = entry.section(QLatin1Char('\n'), 1);
        if (!other.isEmpty() && samePlace(m_path, other))
            return tr("The report %1 would be written over %2; nothing is overwritten.").arg(path, what);
    }
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir())
        return tr("The report's folder %1 does not exist.").arg(folder);
    const int nameMax = longestFileName(folder);
    // The length is compared in bytes against the limit of the folder itself, because that limit
    // can differ from one file system to another.
    if (fileNameBytes(info.fileName()) > nameMax)
        return tr("The report's name %1 is too long for %2: %3 bytes, at most %4.")
            .arg(info.fileName(), folder)
            .arg(fileNameBytes(info.fileName()))
            .arg(nameMax);

    struct stat existing = {};
    // lstat does not follow a link, so a symbolic link at the path is not a regular file and is
    // refused. A file over LargestReport is refused without being read.
    if (::lstat(QFile::encodeName(m_path).constData(), &existing) == 0) {
        // Only an earlier report is replaced; whatever else is there stays the user's.
        QFile file(m_path);
        if (!S_ISREG(existing.st_mode) || existing.st_size > LargestReport ||
            !file.open(QIODevice::ReadOnly) || !isReport(file.readAll()))
            return tr("The report %1 exists and is no report of Clipwright; nothing is overwritten.")
                .arg(path);
    }
    // A nonzero result is an errno value; running out of space gets its own wording.
    if (const int failure = probeFolder(folder); failure != 0)
        return failure == ENOSPC || failure == EDQUOT
                   ? tr("no space left on %1").arg(folder)
                   : tr("The report's folder %1 cannot be written: %2").arg(folder, systemReason(failure));
    // Less than LargestReport / 64 free, which is 1 MiB, is refused. When the free space cannot be
    // found out, the check is passed.
    if (const std::optional<qint64> available = availableBytes(folder);
        available && *available < LargestReport / 64)
        return tr("no space left on %1").arg(folder);
    return QString();
}

QString ReportFile::write(const QByteArray &json) const
{
    const QFileInfo info(m_path);
    const QString folder = info.absolutePath();
    // mkostemp replaces the pattern's placeholder in place, so after the call pattern holds the
    // name of the file it made. That name is used later for the move or the removal.
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(
        hiddenFilePattern(info.fileName(), QStringLiteral("clipwright-report"), longestFileName(folder))));
    // O_CLOEXEC keeps the descriptor from reaching tools that the job starts.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return errno == ENOSPC || errno == EDQUOT ? tr("no space left on %1").arg(folder)
                                                  : systemReason(errno);
    int failure = 0;
    // Keeps writing until all bytes are out, retrying after EINTR and continuing after short
    // writes.
    for (qint64 done = 0; failure == 0 && done < json.size();) {
        const ssize_t written = ::write(fd, json.constData() + done, static_cast<size_t>(json.size() - done));
        if (written < 0 && errno != EINTR)
            failure = errno;
        else if (written > 0)
            done += written;
    }
    // mkostemp creates the file with mode 0600; it gets the mode of a new file before it becomes
    // visible under its real name.
    if (failure == 0 && ::fchmod(fd, static_cast<mode_t>(newFileMode())) != 0)
        failure = errno;
    // Synced before the move, so that the name never points at a report whose bytes are not yet on
    // disk.
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    ::close(fd);
    const QString temporary = QFile::decodeName(pattern);
    if (failure == 0) {
        // An earlier report is replaced in one step; any other file that appeared meanwhile stays.
        struct stat existing = {};
        QFile earlier(m_path);
        // The target is checked again now, because it may have changed since check().
        const bool replace = ::lstat(QFile::encodeName(m_path).constData(), &existing) == 0 &&
                             S_ISREG(existing.st_mode) && existing.st_size <= LargestReport &&
                             earlier.open(QIODevice::ReadOnly) && isReport(earlier.readAll());
        earlier.close();
        // moveWithoutReplacing gives an errno value; EEXIST means a file took the name meanwhile.
        failure =
            replace ? (::rename(pattern.constData(), QFile::encodeName(m_path).constData()) == 0 ? 0 : errno)
                    : moveWithoutReplacing(temporary, m_path);
    }
    if (failure == 0)
        return QString();
    ::unlink(pattern.constData());
    if (failure == EEXIST)
        return tr("%1 appeared meanwhile and is no report of Clipwright; nothing is overwritten.")
            .arg(m_path);
    if (failure == ENOSPC || failure == EDQUOT)
        return tr("no space left on %1").arg(folder);
    return systemReason(failure);
}
