/*
 * Takes a snapshot of a path's device, inode, size and modification time with stat, and later
 * compares it with the file at the same path. The comparison reports only the first difference, in
 * this order: the path cannot be read, it names another file, its size changed, or its time
 * changed.
 */
#include "job/source_identity.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

std::optional<SourceIdentity> SourceIdentity::of(const QString &path, QString *error)
{
    struct stat status = {};
    // stat, not lstat: a link is followed, as the tools follow it.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        // The error text is optional, and it comes from errno right after the failed stat.
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    SourceIdentity identity;
    identity.m_device = status.st_dev;
    identity.m_inode = status.st_ino;
    identity.m_size = status.st_size;
    // Both the seconds and the nanoseconds are kept, so a rewrite within the same second still
    // counts as a change wherever the file system records nanoseconds.
    identity.m_modifiedSeconds = status.st_mtim.tv_sec;
    identity.m_modifiedNanoseconds = status.st_mtim.tv_nsec;
    return identity;
}

QString SourceIdentity::change(const QString &path) const
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("SourceIdentity", text); };
    QString error;
    const std::optional<SourceIdentity> now = of(path, &error);
    if (!now)
        return tr("%1 cannot be read any more (%2)").arg(path, error);
    // Checked first, so a file replaced by another is reported as a different file even when its
    // size and time match.
    if (now->m_device != m_device || now->m_inode != m_inode)
        return tr("%1 is another file now (device %2, inode %3; it was device %4, inode %5)")
            .arg(path)
            .arg(now->m_device)
            .arg(now->m_inode)
            .arg(m_device)
            .arg(m_inode);
    if (now->m_size != m_size)
        return tr("the size of %1 changed from %2 to %3 bytes").arg(path).arg(m_size).arg(now->m_size);
    if (now->m_modifiedSeconds != m_modifiedSeconds || now->m_modifiedNanoseconds != m_modifiedNanoseconds)
        return tr("%1 was modified").arg(path);
    return QString();
}
