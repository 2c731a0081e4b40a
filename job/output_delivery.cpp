#include "job/output_delivery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// 0, or the errno of the failed move; EEXIST when the target exists.
int moveNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on an existing name just as well.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    ::unlink(from.constData());
    return 0;
}

// Copies source to a new hidden file in folder; its name, or empty with *error set.
QString copyBeside(const QString &source, const QString &folder, const QString &name, QString *error)
{
    QByteArray pattern =
        QFile::encodeName(QDir(folder).filePath(QLatin1Char('.') + name + ".clipwright-XXXXXX"));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        *error = tr("Couldn't create a file in %1: %2").arg(folder, systemReason(errno));
        return QString();
    }
    const QString copy = QFile::decodeName(pattern);
    QFile in(source);
    QFile out;
    bool ok =
        in.open(QIODevice::ReadOnly) && out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    QByteArray buffer;
    while (ok && !in.atEnd()) {
        buffer = in.read(1 << 20);
        ok = !buffer.isEmpty() && out.write(buffer) == buffer.size();
    }
    ok = ok && out.flush() && ::fsync(out.handle()) == 0;
    if (!out.isOpen())
        ::close(fd);
    out.close();
    if (!ok) {
        *error = tr("Couldn't copy %1 to %2.").arg(source, folder);
        QFile::remove(copy);
        return QString();
    }
    return copy;
}

} // namespace

bool deliverWithoutReplacing(const QString &finished, const QString &output, QString *error)
{
    const QByteArray target = QFile::encodeName(output);
    int result = moveNoReplace(QFile::encodeName(finished), target);
    if (result == EXDEV) {
        const QFileInfo info(output);
        const QString copy = copyBeside(finished, info.absolutePath(), info.fileName(), error);
        if (copy.isEmpty())
            return false;
        result = moveNoReplace(QFile::encodeName(copy), target);
        if (result != 0)
            QFile::remove(copy);
        else
            QFile::remove(finished);
    }
    if (result == EEXIST) {
        *error = tr("The output %1 exists already; nothing is overwritten.").arg(output);
        return false;
    }
    if (result != 0) {
        *error = tr("Couldn't move %1 to %2: %3").arg(finished, output, systemReason(result));
        return false;
    }
    return true;
}
