#pragma once

#include "app/command_line_cuts.h"
#include "app/command_line_options.h"
#include "common/message_boxes.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class Clipwright;
class QStackedWidget;

// Runs one job of the main window without a user: opens the source, commits the cut list when
// the cut view opens, fills in the output page and presses "Next", as a user would. Information
// lines reach standard output through the window; every message box becomes a line on standard
// error. The job ends with finished(exit code): Success only when the output was written.
class UnattendedJob : public QObject
{
    Q_OBJECT

public:
    explicit UnattendedJob(const CommandLineOptions &options, QObject *parent = nullptr);
    ~UnattendedJob() override;

    // Checks source, cut list, output and temp folder, then starts the job once the event loop
    // runs. False when it cannot start; the reason is on standard error, exitCode() tells why.
    bool start();
    int exitCode() const { return m_exitCode; }

    // A line on standard error, in the local encoding, flushed.
    static void printError(const QString &text);

signals:
    void finished(int exitCode);

private:
    bool refuse(const QString &text);
    bool checkFiles();
    MessageBoxes::Answer answerBox(const MessageBoxes::Message &message);
    void pageShown(int page);
    void commitCuts();
    void startCutting();
    void informationAdded();
    void checkProgress();
    void end(int exitCode, const QString &reason = QString(), const QStringList &before = QStringList());
    // The last information lines before line (the last one when line is empty).
    QStringList informationBefore(const QString &line) const;

    CommandLineOptions m_options;
    CommandLineCuts m_cuts;
    QString m_source;
    QString m_output;
    QString m_tempFolder;
    std::unique_ptr<Clipwright> m_window;
    QStackedWidget *m_pages = nullptr;
    MessageBoxes::Handler m_previousHandler;
    bool m_handlerInstalled = false;
    QTimer m_watchdog;
    int m_idleTicks = 0;
    int m_lastPage = 0;
    bool m_finishedBox = false;
    bool m_ended = false;
    int m_exitCode = CommandLineOptions::JobFailed;
};
