#include "app/clipwright.h"
#include "app/command_line_options.h"
#include "app/unattended_job.h"

#include <QApplication>

#include <cstdio>

namespace {

// Any argument asks for an unattended job, which needs no display at all.
int runUnattended(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    CommandLineOptions options;
    switch (options.parse(QApplication::arguments())) {
    case CommandLineOptions::Action::ShowHelp:
        std::fputs(qPrintable(options.helpText()), stdout);
        return CommandLineOptions::Success;
    case CommandLineOptions::Action::ShowVersion:
        std::fputs(qPrintable(CommandLineOptions::versionText() + QLatin1Char('\n')), stdout);
        return CommandLineOptions::Success;
    case CommandLineOptions::Action::Fail:
        UnattendedJob::printError(options.errorText());
        UnattendedJob::printError(
            QApplication::translate("main", "Try \"%1 --help\".").arg(QString::fromLocal8Bit(argv[0])));
        return CommandLineOptions::UsageError;
    case CommandLineOptions::Action::Run:
        break;
    }
    UnattendedJob job(options);
    QObject::connect(&job, &UnattendedJob::finished, &application, &QApplication::exit, Qt::QueuedConnection);
    if (!job.start())
        return job.exitCode();
    return application.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1)
        return runUnattended(argc, argv);
    QApplication application(argc, argv);
    Clipwright window;
    window.show();
    return application.exec();
}
