/*
 * Reads size and modification time from fstat on the opened file, then builds a SHA-1 over its
 * first and last hashedBytes(). Any failed step returns nullopt, and stores the reason in error
 * when one is given.
 */
#include "common/file_signature.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

std::optional<FileSignature> FileSignature::of(const QString &path, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    // The open file's own status: a file renamed over between the stat and the reads cannot mix in.
    struct stat status = {};
    if (::fstat(file.handle(), &status) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(status.st_mode))
        return fail(QCoreApplication::translate("FileSignature", "not a regular file"));
    FileSignature signature;
    signature.size = status.st_size;
    // Seconds and nanoseconds become one count: 5 s and 250 ns give 5000000250.
    signature.modifiedNanoseconds = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QByteArray first = file.read(hashedBytes());
    // A short read fails the signature rather than hashing fewer bytes than the size promises.
    if (first.size() != qMin(signature.size, hashedBytes()))
        return fail(file.errorString());
    hash.addData(first);
    // For a file under 1 MiB, lastStart is 0, so the whole file is hashed twice, the same way on
    // every reading.
    const qint64 lastStart = qMax(signature.size - hashedBytes(), qint64(0));
    if (!file.seek(lastStart))
        return fail(file.errorString());
    const QByteArray last = file.read(hashedBytes());
    if (last.size() != signature.size - lastStart)
        return fail(file.errorString());
    hash.addData(last);
    signature.hash = hash.result();
    return signature;
}
