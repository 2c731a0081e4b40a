#pragma once

#include <QString>
#include <QStringList>

// A tool's command: the program and its argument list, which is what is started,
// plus the display form of the call line for the log (paths in double quotes).
struct ToolCall
{
    QString program;
    QStringList arguments;
    QStringList display;

    explicit ToolCall(const QString &programPath = QString()) : program(programPath) {}

    void add(const QString &argument)
    {
        arguments << argument;
        display << argument;
    }
    void addPath(const QString &path)
    {
        arguments << fileArgument(path);
        display << quoted(fileArgument(path));
    }
    // One argument made of a selector and a path, e.g. "0:" and the output file.
    void addPrefixedPath(const QString &prefix, const QString &path)
    {
        arguments << prefix + path;
        display << prefix + quoted(path);
    }
    QString text() const
    {
        return display.isEmpty() ? quoted(program)
                                 : quoted(program) + QLatin1Char(' ') + display.join(QLatin1Char(' '));
    }
    // A file argument that no tool reads as anything else: a relative path gets "./", so that a
    // name starting with "-", "@", "+", "=" or being "(" stays a file name (mkvmerge reads all of them).
    static QString fileArgument(const QString &path)
    {
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("./")) ||
            path.startsWith(QLatin1String("../")))
            return path;
        return QLatin1String("./") + path;
    }
    static QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }
};
