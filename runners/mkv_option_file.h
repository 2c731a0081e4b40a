#pragma once

#include <QStringList>

// mkvmerge option files ("@file"): a JSON array of strings, one element per line.
class MkvOptionFile
{
public:
    // The text as the content of a JSON string: backslash, double quote and control
    // characters escaped; no quotes added.
    static QString escapeOptionPath(const QString &text);
    // The file's lines: "[", one quoted element per line, "]".
    static QStringList lines(const QStringList &arguments);
    static bool save(const QStringList &arguments, const QString &path);
};
