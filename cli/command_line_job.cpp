/*
 * Runs one CutJob from the command line. checkFiles refuses bad input before anything is written.
 * start turns the options into CutJobSettings, connects the job's signals and starts it.
 * Information messages go to standard output, while other messages and whole-percent progress go
 * to standard error. The first signal received aborts the job, and jobFinished maps the job's
 * status to an exit code, writes the optional JSON report and emits finished.
 */
#include "cli/command_line_job.h"

#include "cli/signal_notifier.h"
#include "common/file_system.h"
#include "job/cut_job.h"
#include "verify/verify_report.h"

#include <QJsonDocument>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Why a folder takes no file, in the words of the refusal.
QString probeFailure(int error, const QString &folder)
{
    // A quota error is reported as lack of space too; any other code is given in the system's own
    // words through strerror.
    if (error == ENOSPC || error == EDQUOT)
        return QCoreApplication::translate("CommandLineJob", "no space left on %1").arg(folder);
    return QString::fromLocal8Bit(std::strerror(error));
}

void printLine(std::FILE *stream, const QString &text)
{
    // Each line is flushed at once, so output on both streams appears as it happens and not in
    // buffered bursts.
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLineJob::CommandLineJob(const CommandLineOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_cuts(options.cutLines())
{
}

CommandLineJob::~CommandLineJob() = default;

void CommandLineJob::printError(const QString &text)
{
    printLine(stderr, text);
}

void CommandLineJob::printOutput(const QString &text)
{
    printLine(stdout, text);
}

bool CommandLineJob::refuse(const QString &text)
{
    printError(text);
    // Marks the exit code as refused input; the caller returns the false this gives.
    m_exitCode = CommandLineOptions::InputRefused;
    return false;
}

bool CommandLineJob::checkFiles()
{
    const QFileInfo source(m_options.source());
    if (!source.exists())
        return refuse(tr("The source %1 does not exist.").arg(m_options.source()));
    if (!source.isFile() || !source.isReadable())
        return refuse(tr("The source %1 is no readable file.").arg(m_options.source()));

    // Without a cut file, the lines given to the constructor from the options are checked as they
    // are.
    if (!m_options.cutFile().isEmpty() && !m_cuts.read(m_options.cutFile())) {
        for (const QString &message : m_cuts.messages())
            printError(message);
        return refuse(tr("The cut list %1 cannot be used.").arg(m_options.cutFile()));
    }
    // The video's frame count is known after the analysis; the cuts' conflicts are known now.
    if (!m_cuts.validate(0)) {
        for (const QString &message : m_cuts.messages())
            printError(message);
        return refuse(tr("The cut list is refused."));
    }

    const QFileInfo output(m_options.output());
    // isSymLink also catches a dangling link, for which exists() is false because it follows the
    // link.
    if (output.exists() || output.isSymLink())
        return refuse(
            tr("The output %1 exists already; nothing is overwritten.").arg(output.absoluteFilePath()));
    const QFileInfo outputFolder(output.absolutePath());
    if (!outputFolder.isDir())
        return refuse(tr("The output folder %1 does not exist.").arg(outputFolder.filePath()));
    // A non-zero result from probeFolder is the failure code that probeFailure puts into words.
    if (const int failure = probeFolder(outputFolder.filePath()); failure != 0)
        return refuse(tr("The output folder %1 cannot be written: %2")
                          .arg(outputFolder.filePath(), probeFailure(failure, outputFolder.filePath())));
    // The hidden copy a delivery across file systems makes is named to fit whatever the output's name.
    const int nameMax = longestFileName(outputFolder.filePath());
    // The sizes are counted in bytes, as the refusal says: 100 characters of three bytes each make
    // 300 bytes.
    if (fileNameBytes(output.fileName()) > nameMax)
        return refuse(tr("The output's name %1 is too long for %2: %3 bytes, at most %4.")
                          .arg(output.fileName(), outputFolder.filePath())
                          .arg(fileNameBytes(output.fileName()))
                          .arg(nameMax));

    // Without a temp folder option nothing is checked here, and settings.tempFolder keeps its
    // default.
    if (!m_options.tempFolder().isEmpty()) {
        const QFileInfo temp(m_options.tempFolder());
        if (!temp.isDir())
            return refuse(tr("The temp folder %1 does not exist.").arg(m_options.tempFolder()));
        if (const int failure = probeFolder(temp.absoluteFilePath()); failure != 0)
            return refuse(tr("The temp folder %1 cannot be written: %2")
                              .arg(m_options.tempFolder(), probeFailure(failure, m_options.tempFolder())));
    }

    if (!m_options.reportFile().isEmpty()) {
        // Each guarded entry is a label, a newline and a path; a non-empty text from check is the
        // refusal itself.
        QStringList guarded{tr("the source") + QLatin1Char('\n') + m_options.source(),
                            tr("the output") + QLatin1Char('\n') + m_options.output()};
        if (!m_options.cutFile().isEmpty())
            guarded << tr("the cut list") + QLatin1Char('\n') + m_options.cutFile();
        if (const QString refusal = m_report.check(m_options.reportFile(), guarded); !refusal.isEmpty())
            return refuse(refusal);
    }
    return true;
}

bool CommandLineJob::start()
{
    if (!checkFiles())
        return false;

    CutJobSettings settings;
    // Paths are made absolute here, so a later change of the working directory does not move them.
    settings.source = QFileInfo(m_options.source()).absoluteFilePath();
    settings.cuts = m_cuts.cuts();
    settings.output = QFileInfo(m_options.output()).absoluteFilePath();
    if (!m_options.tempFolder().isEmpty())
        settings.tempFolder = QFileInfo(m_options.tempFolder()).absoluteFilePath();
    settings.keepIntermediate = m_options.keepIntermediate();
    settings.dropUncuttable = m_options.dropUncuttable();
    settings.scanOrder = m_options.scanOrder();
    settings.verify = m_options.verify();
    settings.psnrThresholdDb = m_options.minPsnr();

    m_job = std::make_unique<CutJob>(settings);
    connect(m_job.get(), &CutJob::message, this, &CommandLineJob::print);
    if (m_options.showProgress())
        connect(m_job.get(), &CutJob::progressChanged, this, &CommandLineJob::showProgress);
    connect(m_job.get(), &CutJob::finished, this, &CommandLineJob::jobFinished);
    // The notifier is parented to this object and is deleted with it; each signal it reports
    // reaches signalled.
    auto *notifier = new SignalNotifier(this);
    connect(notifier, &SignalNotifier::received, this, &CommandLineJob::signalled);
    m_job->start();
    return true;
}

void CommandLineJob::print(const Message &message)
{
    if (message.level == MessageLevel::Information)
        printOutput(message.text);
    else {
        printError(message.text);
        m_lastError = message.text;
    }
}

void CommandLineJob::showProgress(double fraction)
{
    // A fraction of 0.257 gives 25; values below 0 or above 1 are clamped to 0 and 100.
    const int percent = qBound(0, static_cast<int>(fraction * 100.0), 100);
    // Every whole percent once, in order, even when the job jumps over some.
    while (m_percentShown < percent)
        printError(QStringLiteral("progress %1%").arg(++m_percentShown));
}

void CommandLineJob::signalled(int signal)
{
    // Only the first signal counts, and only once a job exists, so a second signal does not change
    // the recorded one.
    if (m_signal != 0 || !m_job)
        return;
    m_signal = signal;
    m_job->abort();
}

void CommandLineJob::writeReport()
{
    if (m_options.reportFile().isEmpty())
        return;
    QJsonObject json;
    // A job that stopped before its check has no report, so an empty one is filled in.
    if (const VerifyReport *report = m_job->report()) {
        json = report->toJson();
    } else {
        // The job ended before its check: the report says why, with nothing measured.
        json = VerifyReport().toJson();
        json.insert(QStringLiteral("verdict"), QStringLiteral("failed"));
    }
    // A job that did not succeed overrides any verdict with "failed" and the job's reason; a
    // successful job without a report is "not checked".
    if (m_job->status() != CutJob::Status::DoneOk && m_job->status() != CutJob::Status::DoneWithWarnings) {
        json.insert(QStringLiteral("verdict"), QStringLiteral("failed"));
        json.insert(QStringLiteral("reason"), m_job->reason());
    } else if (!m_job->report()) {
        json.insert(QStringLiteral("verdict"), QStringLiteral("not checked"));
    }
    // write returns an error text, which is empty on success; a failure is printed but does not
    // change the exit code.
    if (const QString error = m_report.write(QJsonDocument(json).toJson()); !error.isEmpty())
        printError(tr("Couldn't write the report %1: %2").arg(m_options.reportFile(), error));
}

void CommandLineJob::jobFinished()
{
    switch (m_job->status()) {
    case CutJob::Status::DoneOk:
    case CutJob::Status::DoneWithWarnings:
        m_exitCode = CommandLineOptions::Success;
        printError(tr("Finished!: %1 was written.").arg(QFileInfo(m_options.output()).absoluteFilePath()));
        if (const VerifyReport *report = m_job->report())
            printError(report->summary());
        break;
    case CutJob::Status::Aborted:
        // Any signal other than SIGINT, and an abort with no signal at all, gives Terminated.
        m_exitCode =
            m_signal == SIGINT ? int(CommandLineOptions::Interrupted) : int(CommandLineOptions::Terminated);
        break;
    default:
        if (m_job->inputRefused()) {
            // A refusal is one plain reason, said once.
            m_exitCode = CommandLineOptions::InputRefused;
            // This is skipped when print already sent the same text as the last error message.
            if (m_job->reason() != m_lastError)
                printError(m_job->reason());
            break;
        }
        m_exitCode = CommandLineOptions::JobFailed;
        printError(tr("The job failed: %1").arg(m_job->reason()));
        break;
    }
    // The report is written for every outcome, before finished lets the caller exit.
    writeReport();
    emit finished(m_exitCode);
}
