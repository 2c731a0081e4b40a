#pragma once

#include <QString>
#include <QStringList>

// How one run of a tool ended, with the tool's own error and warning lines: what a stage says
// when it fails because of the tool, and what reaches the job as warnings.
struct ToolResult
{
    enum class Outcome
    {
        Ok,
        Warnings,   // done, with warning lines (mkvmerge's and mkvextract's exit code 1)
        Failed,     // an exit code that means failure, or output that shows the run failed
        Crashed,    // ended by a signal
        NotStarted, // not found, or not startable
        Stalled,    // ended after writing nothing and computing nothing for too long
        Aborted     // stopped by abort()
    };

    Outcome outcome = Outcome::Ok;
    QString tool;         // the program's file name, "mkvmerge"
    int exitCode = 0;     // Failed: the exit code (0 when only the output tells the failure)
    int signal = 0;       // Crashed: the signal
    QStringList errors;   // the tool's error lines, without their level prefix
    QStringList warnings; // the tool's warning lines, as they read
    QString reason;       // the runner's own account when it judged the run; it is then the failure line

    bool succeeded() const { return outcome == Outcome::Ok || outcome == Outcome::Warnings; }
    // The line that names the tool and says why the run did not succeed ("mkvmerge failed (exit code 2):
    // <its last error line>", "x264 crashed (signal 11)", "mkvextract was not found ..."); empty after
    // success.
    QString failureText() const;

    // The text of an error line without the level the tool put before it ("Error: ", "#GUI#error ",
    // "x264 [error]: "): the line as the failure quotes it.
    static QString withoutLevel(const QString &line);
};
