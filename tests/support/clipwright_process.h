#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The built clipwright program started as a script would start it: a child process without a
// display, waited for, with its exit code and both outputs collected.
class ClipwrightProcess
{
public:
    struct Result
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    // The system environment without any display and with a platform that does not exist.
    static QProcessEnvironment headless();
    // Runs build/bin/clipwright (tests run in the build folder); exit code -2 for a crash.
    static Result run(const QStringList &arguments, const QProcessEnvironment &environment = headless());
    // Exit code and both outputs, for failure messages.
    static QString report(const Result &result);
};
