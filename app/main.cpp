#include "app/clipwright.h"
#include "cli/command_line_job.h"
#include "cli/command_line_options.h"
#include "ffmpeg/decoder_log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <system_error>

namespace {

// A job without a window ends cleanly when memory runs out: the exception leaves the handler that
// threw it here, and the event loop ends with the job's exit code; the job's destructor then stops
// its tools and removes its folder.
class UnattendedApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QCoreApplication::notify(receiver, event);
        } catch (const std::bad_alloc &) {
            outOfMemory();
            return false;
        } catch (const std::system_error &error) {
            // A thread that cannot start for want of memory.
            if (error.code() != std::errc::resource_unavailable_try_again)
                throw;
            outOfMemory();
            return false;
        }
    }

    static void outOfMemory()
    {
        static bool said = false;
        if (!said) {
            said = true;
            // No allocation: there may be no memory for one.
            std::fputs("The job failed: out of memory\n", stderr);
            std::fflush(stderr);
        }
        QCoreApplication::exit(CommandLineOptions::JobFailed);
    }
};

// A reader that went away (clipwright ... | head -1) must not end the job: its writes fail and are
// dropped. A handler rather than SIG_IGN, so that the tools started from here get the default again.
void ignoreBrokenPipes()
{
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

// Qt allocates without checking in places (its connection lists), so a job that runs out of address
// space there crashes instead of failing: below what a small job needs, none is started.
constexpr rlim_t s_leastAddressSpace = rlim_t(320) << 20;

bool addressSpaceTooSmall()
{
    struct rlimit limit = {};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           limit.rlim_cur < s_leastAddressSpace;
}

// A job without a window: a core application, so that no widget can exist.
int runUnattended(int argc, char *argv[])
{
    ignoreBrokenPipes();
    // Qt's own event loop rather than GLib's: GLib aborts the process when an allocation fails, where
    // ours ends the job cleanly with "out of memory".
    qputenv("QT_NO_GLIB", "1");
    UnattendedApplication application(argc, argv);
    CommandLineOptions options;
    switch (options.parse(QCoreApplication::arguments())) {
    case CommandLineOptions::Action::ShowHelp:
        std::fputs(qPrintable(options.helpText()), stdout);
        return CommandLineOptions::Success;
    case CommandLineOptions::Action::ShowVersion:
        std::fputs(qPrintable(CommandLineOptions::versionText() + QLatin1Char('\n')), stdout);
        return CommandLineOptions::Success;
    case CommandLineOptions::Action::Fail:
        CommandLineJob::printError(options.errorText());
        CommandLineJob::printError(
            QCoreApplication::translate("main", "Try \"%1 --help\".").arg(QString::fromLocal8Bit(argv[0])));
        return CommandLineOptions::UsageError;
    case CommandLineOptions::Action::Run:
        break;
    }
    if (addressSpaceTooSmall()) {
        std::fputs(
            qPrintable(QStringLiteral("The job failed: out of memory (the address space is limited below "
                                      "%1 MiB)\n")
                           .arg(s_leastAddressSpace >> 20)),
            stderr);
        return CommandLineOptions::JobFailed;
    }
    CommandLineJob job(options);
    QObject::connect(&job, &CommandLineJob::finished, &application, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    try {
        if (!job.start())
            return job.exitCode();
        return application.exec();
    } catch (const std::bad_alloc &) {
        UnattendedApplication::outOfMemory();
        return CommandLineOptions::JobFailed;
    } catch (const std::system_error &error) {
        if (error.code() != std::errc::resource_unavailable_try_again)
            throw;
        UnattendedApplication::outOfMemory();
        return CommandLineOptions::JobFailed;
    }
}

// "clipwright FILE" (one argument that is no option) opens the window with that file.
bool opensWindow(int argc, char *argv[])
{
    if (argc == 1)
        return true;
    return argc == 2 && argv[1][0] != '-';
}

} // namespace

int main(int argc, char *argv[])
{
    // FFmpeg's libraries, ours and the frame server's, log nothing onto standard error.
    DecoderLog::install();
    if (!opensWindow(argc, argv))
        return runUnattended(argc, argv);
    QApplication application(argc, argv);
    Clipwright window;
    window.show();
    if (argc == 2)
        window.setInput(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    return application.exec();
}
