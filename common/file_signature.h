#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What ties a saved result (an index) to the file it was made from: its size, its modification
// time and a hash of its first and last MiB. A file rewritten, truncated or replaced by another of the
// same size differs in one of them; a file copied elsewhere keeps its size and hash but not its time.
struct FileSignature
{
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0; // since the epoch
    QByteArray hash;                // SHA-1 of the first MiB followed by the last MiB, 20 bytes

    static constexpr qint64 hashedBytes() { return 1024 * 1024; }

    // The signature of the file at path now; none when it cannot be read (error says why).
    static std::optional<FileSignature> of(const QString &path, QString *error = nullptr);

    bool operator==(const FileSignature &other) const
    {
        return size == other.size && modifiedNanoseconds == other.modifiedNanoseconds && hash == other.hash;
    }
    bool operator!=(const FileSignature &other) const { return !(*this == other); }
};
