#pragma once

#include "job/cut_job_settings.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The options of an unattended job, read from the command line:
//   clipwright [options] SOURCE.mkv
// with --cuts FILE.cut or --cut START-END (repeatable), --output FILE.mkv, --temp DIR,
// --keep-intermediate, --scan-order auto|tff|bff, --progress, --verify sparse|full, --no-verify,
// --min-psnr DB, --report FILE.json, --drop-uncuttable, --help and --version.
class CommandLineOptions
{
    Q_DECLARE_TR_FUNCTIONS(CommandLineOptions)

public:
    // Exit status of the program when it runs from the command line.
    enum ExitCode
    {
        Success = 0,       // the output was written
        JobFailed = 1,     // a stage of the job failed, or the window refused the job
        UsageError = 2,    // the command line is wrong
        InputRefused = 3,  // source, cut list, output or temp folder cannot be used
        Interrupted = 130, // SIGINT: the job was aborted
        Terminated = 143   // SIGTERM: the job was aborted
    };

    enum class Action
    {
        Run,
        ShowHelp,
        ShowVersion,
        Fail
    };

    // Reads the arguments (program name first). The application object must exist.
    Action parse(const QStringList &arguments);

    // Why parse() failed.
    QString errorText() const { return m_errorText; }
    QString helpText() const { return m_helpText; }
    static QString versionText();

    QString source() const { return m_source; }
    // The ".cut" file to read; empty when the cuts come from --cut.
    QString cutFile() const { return m_cutFile; }
    // The cuts of --cut, each as a ".cut" file line ("start#end").
    QStringList cutLines() const { return m_cutLines; }
    QString output() const { return m_output; }
    // Empty when not given: the output's folder is used.
    QString tempFolder() const { return m_tempFolder; }
    bool keepIntermediate() const { return m_keepIntermediate; }
    bool showProgress() const { return m_showProgress; }
    // Tracks the job cannot carry are left out rather than the source refused.
    bool dropUncuttable() const { return m_dropUncuttable; }
    VerifyMode verify() const { return m_verify; }
    double minPsnr() const { return m_minPsnr; }
    // Empty when no report is asked for.
    QString reportFile() const { return m_reportFile; }
    // "auto", "tff" or "bff", as the viewer's scan-order box offers them.
    QString scanOrder() const { return m_scanOrder; }

private:
    Action fail(const QString &text);

    QString m_errorText;
    QString m_helpText;
    QString m_source;
    QString m_cutFile;
    QStringList m_cutLines;
    QString m_output;
    QString m_tempFolder;
    bool m_keepIntermediate = false;
    bool m_showProgress = false;
    bool m_dropUncuttable = false;
    VerifyMode m_verify = VerifyMode::Sparse;
    double m_minPsnr = 38.0;
    QString m_reportFile;
    QString m_scanOrder = QStringLiteral("auto");
};
