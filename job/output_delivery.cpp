#include "job/output_delivery.h"

#include "common/file_system.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("OutputDelivery", text);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The reason of a failed write into folder; a full disk is named as such.
QString writeFailure(int error, const QString &folder)
{
    if (error == ENOSPC || error == EDQUOT)
        return tr("no space left on %1").arg(folder);
    return systemReason(error);
}

// Writes all of size bytes; 0 or the errno.
int writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= written;
    }
    return 0;
}

// Closes the descriptor on every path.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies source to a new hidden file in folder with the source's mode; its name, or empty with
// *error set (nothing left) or *cancelled set.
QString copyBeside(const QString &source, const QString &folder, const QString &name, QString *error,
                   const std::atomic<bool> &cancel, bool *cancelled)
{
    Descriptor in;
    in.fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    struct stat sourceInfo = {};
    if (in.fd < 0 || ::fstat(in.fd, &sourceInfo) != 0) {
        *error = tr("Couldn't read %1: %2").arg(source, systemReason(errno));
        return QString();
    }
    QByteArray pattern = QFile::encodeName(
        QDir(folder).filePath(hiddenFilePattern(name, deliveryTag(), longestFileName(folder))));
    Descriptor out;
    out.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (out.fd < 0) {
        *error = tr("Couldn't create a file in %1: %2").arg(folder, writeFailure(errno, folder));
        return QString();
    }
    const QString copy = QFile::decodeName(pattern);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    int failure = 0;
    bool readFailed = false;
    while (failure == 0) {
        if (cancel.load()) {
            *cancelled = true;
            break;
        }
        const ssize_t got = ::read(in.fd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            readFailed = got < 0;
            failure = got < 0 ? errno : 0;
            break;
        }
        failure = writeAll(out.fd, buffer.constData(), got);
    }
    // mkstemp() makes 0600; the output gets what it would have got on the same file system.
    if (failure == 0 && !*cancelled && ::fchmod(out.fd, sourceInfo.st_mode & 07777) != 0)
        failure = errno;
    if (failure == 0 && !*cancelled && ::fsync(out.fd) != 0)
        failure = errno;
    if (failure != 0 || *cancelled) {
        ::unlink(pattern.constData());
        if (failure != 0)
            *error =
                readFailed
                    ? tr("Couldn't read %1: %2").arg(source, systemReason(failure))
                    : tr("Couldn't copy %1 to %2: %3").arg(source, folder, writeFailure(failure, folder));
        return QString();
    }
    return copy;
}

// The folder's entry made durable, so that a crash after the move keeps the output.
void syncFolder(const QString &folder)
{
    Descriptor directory;
    directory.fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory.fd >= 0)
        ::fsync(directory.fd);
}

} // namespace

Delivery deliverWithoutReplacing(const QString &finished, const QString &output, QString *error,
                                 const std::atomic<bool> &cancel)
{
    if (cancel.load())
        return Delivery::Cancelled;
    const QFileInfo info(output);
    int result = moveWithoutReplacing(finished, output);
    if (result == EXDEV) {
        bool cancelled = false;
        const QString copy =
            copyBeside(finished, info.absolutePath(), info.fileName(), error, cancel, &cancelled);
        if (cancelled)
            return Delivery::Cancelled;
        if (copy.isEmpty())
            return Delivery::Failed;
        // The last moment an abort keeps the output from appearing.
        if (cancel.load()) {
            QFile::remove(copy);
            return Delivery::Cancelled;
        }
        result = moveWithoutReplacing(copy, output);
        if (result != 0)
            QFile::remove(copy);
        else
            QFile::remove(finished);
    }
    if (result == EEXIST) {
        *error = tr("The output %1 exists already; nothing is overwritten.").arg(output);
        return Delivery::Failed;
    }
    if (result != 0) {
        *error =
            tr("Couldn't move %1 to %2: %3").arg(finished, output, writeFailure(result, info.absolutePath()));
        return Delivery::Failed;
    }
    syncFolder(info.absolutePath());
    return Delivery::Delivered;
}
