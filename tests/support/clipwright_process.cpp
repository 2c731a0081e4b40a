/*
 * Starts the built clipwright program as a child process in a display-free environment, waits for
 * it and returns its exit code and both outputs; report turns such a result into text for a
 * failure message.
 */
#include "clipwright_process.h"

#include <QDir>
#include <QProcess>

QProcessEnvironment ClipwrightProcess::headless()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing both display variables leaves the child no display server to connect to.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A platform that does not exist: a command-line job must not need one, so it must create no
    // GUI application, let alone a widget.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-platform-for-the-command-line"));
    return environment;
}

ClipwrightProcess::Result ClipwrightProcess::run(const QStringList &arguments,
                                                 const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QDir::current().absoluteFilePath(QStringLiteral("bin/clipwright")), arguments);
    Result result;
    // A failed start or a run longer than 600000 ms (ten minutes) kills the child; exitCode then
    // keeps its default -1 and err carries the process error.
    if (!process.waitForStarted() || !process.waitForFinished(600000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not run: ") + process.errorString();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

QString ClipwrightProcess::report(const Result &result)
{
    return QStringLiteral("exit %1\n--- stdout:\n%2\n--- stderr:\n%3")
        .arg(result.exitCode)
        .arg(result.out, result.err);
}
