#include "app/clipwright.h"
#include "cli/command_line_job.h"
#include "cli/command_line_options.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// A job without a window: a core application, so that no widget can exist.
int runUnattended(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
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
    CommandLineJob job(options);
    QObject::connect(&job, &CommandLineJob::finished, &application, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    if (!job.start())
        return job.exitCode();
    return application.exec();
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
    if (!opensWindow(argc, argv))
        return runUnattended(argc, argv);
    QApplication application(argc, argv);
    Clipwright window;
    window.show();
    if (argc == 2)
        window.setInput(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath());
    return application.exec();
}
