#pragma once

#include <QString>

#include <optional>

// Which file a path names and what state it is in: device, inode, size and modification time.
// A source renamed over, rewritten or truncated while a job reads it differs in one of them.
class SourceIdentity
{
public:
    // The identity of the file at path now; none when it cannot be read (error says why).
    static std::optional<SourceIdentity> of(const QString &path, QString *error = nullptr);

    // What differs between this identity, taken at the start, and the file at path now; empty
    // when it is the same file, unchanged.
    QString change(const QString &path) const;

private:
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_size = 0;
    qint64 m_modifiedSeconds = 0;
    qint64 m_modifiedNanoseconds = 0;
};
