#pragma once

#include <QString>

#include <optional>

// What a file system allows in one folder: room, name lengths, whether two paths share it.

// Bytes an unprivileged writer may still use in folder; none when it cannot be asked.
std::optional<qint64> availableBytes(const QString &folder);
// The longest file name in bytes that folder takes (255 when it cannot be asked).
int longestFileName(const QString &folder);
// The file name's length in bytes as the file system sees it.
int fileNameBytes(const QString &name);
// 0 when a file can be created in folder (permission bits do not tell for every user or mount),
// else the errno.
int probeFolder(const QString &folder);
// True when both existing paths lie on one file system.
bool onSameFileSystem(const QString &a, const QString &b);
// Moves from to to in one step, never over an existing file: 0, or the errno of the failed
// move (EEXIST when to exists).
int moveWithoutReplacing(const QString &from, const QString &to);
// A mkstemp() pattern for a hidden file beside the file named name, tagged with what made it:
// ".NAME.TAG-XXXXXX" when that fits in nameMax bytes, else ".TAG-HASH-XXXXXX" with a hash of
// the name, so that the longest names still get one.
QString hiddenFilePattern(const QString &name, const QString &tag, int nameMax);
// The mode a file created now with the usual 0666 would get (the process's umask applied).
int newFileMode();
// "12.3 MiB" and the like, for messages about room.
QString byteSizeText(qint64 bytes);
