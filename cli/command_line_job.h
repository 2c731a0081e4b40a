#pragma once

#include "cli/command_line_cuts.h"
#include "cli/command_line_options.h"
#include "cli/report_file.h"
#include "common/message.h"

#include <QObject>

#include <memory>

class CutJob;

// Runs one cut job for the command line, with no window: checks source, cut list, output and
// temp folder, starts the job and prints what it says, information on standard output and
// warnings, errors and progress on standard error. SIGINT and SIGTERM abort the job; the
// program then ends with 130 or 143 once no tool runs and the job's files are gone.
class CommandLineJob : public QObject
{
    Q_OBJECT

public:
    explicit CommandLineJob(const CommandLineOptions &options, QObject *parent = nullptr);
    ~CommandLineJob() override;

    // False when it cannot start; the reason is on standard error, exitCode() tells why.
    bool start();
    int exitCode() const { return m_exitCode; }

    // A line on standard error, in the local encoding, flushed.
    static void printError(const QString &text);
    static void printOutput(const QString &text);

signals:
    void finished(int exitCode);

private:
    bool refuse(const QString &text);
    bool checkFiles();
    void print(const Message &message);
    void showProgress(double fraction);
    void jobFinished();
    void writeReport();
    void signalled(int signal);

    CommandLineOptions m_options;
    CommandLineCuts m_cuts;
    ReportFile m_report;
    std::unique_ptr<CutJob> m_job;
    int m_exitCode = CommandLineOptions::JobFailed;
    int m_signal = 0;
    int m_percentShown = -1;
    QString m_lastError; // the last warning or error printed, so that a refusal is not said twice
};
