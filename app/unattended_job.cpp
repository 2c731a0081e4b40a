#include "app/unattended_job.h"

#include "app/clipwright.h"
#include "viewer/avs_viewer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include <cstdio>

namespace {

// Two seconds without a running tool, a new page or a new information line: a job that has not
// ended by then has stopped (a reset without a message leaves nothing else behind).
constexpr int WatchdogIntervalMs = 500;
constexpr int IdleTicksToStop = 4;
// Information lines shown with a failure: the failed call and what its tool said.
constexpr int ReasonLines = 4;

const QLatin1String ResettingPrefix("Resetting since");

// True when a file can be created in folder (permission bits do not tell for every user or mount).
bool canWriteIn(const QString &folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".clipwright-XXXXXX")));
    return probe.open();
}

} // namespace

UnattendedJob::UnattendedJob(const CommandLineOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_cuts(options.cutLines())
{
    m_watchdog.setInterval(WatchdogIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &UnattendedJob::checkProgress);
}

UnattendedJob::~UnattendedJob()
{
    // The window's reset (deleting the scripts unless kept) still runs with the boxes answered here.
    m_window.reset();
    if (m_handlerInstalled)
        MessageBoxes::setHandler(std::move(m_previousHandler));
}

void UnattendedJob::printError(const QString &text)
{
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

bool UnattendedJob::refuse(const QString &text)
{
    printError(text);
    m_exitCode = CommandLineOptions::InputRefused;
    return false;
}

bool UnattendedJob::checkFiles()
{
    const QFileInfo source(m_options.source());
    if (!source.exists())
        return refuse(tr("The source %1 does not exist.").arg(m_options.source()));
    if (!source.isFile() || !source.isReadable())
        return refuse(tr("The source %1 is no readable file.").arg(m_options.source()));
    m_source = source.absoluteFilePath();

    if (!m_options.cutFile().isEmpty()) {
        if (!m_cuts.read(m_options.cutFile())) {
            for (const QString &message : m_cuts.messages())
                printError(message);
            return refuse(tr("The cut list %1 cannot be used.").arg(m_options.cutFile()));
        }
    }
    // The video's frame count is known only in the cut view; the cuts' conflicts are known now.
    if (!m_cuts.validate(0)) {
        for (const QString &message : m_cuts.messages())
            printError(message);
        return refuse(tr("The cut list is refused."));
    }

    const QFileInfo output(m_options.output());
    m_output = output.absoluteFilePath();
    if (output.exists() || output.isSymLink())
        return refuse(tr("The output %1 exists already; nothing is overwritten.").arg(m_output));
    const QFileInfo outputFolder(output.absolutePath());
    if (!outputFolder.isDir())
        return refuse(tr("The output folder %1 does not exist.").arg(outputFolder.filePath()));
    if (!canWriteIn(outputFolder.filePath()))
        return refuse(tr("The output folder %1 cannot be written.").arg(outputFolder.filePath()));

    const QString tempFolder =
        m_options.tempFolder().isEmpty() ? outputFolder.filePath() : m_options.tempFolder();
    const QFileInfo temp(tempFolder);
    if (!temp.isDir())
        return refuse(tr("The temp folder %1 does not exist.").arg(tempFolder));
    if (!canWriteIn(temp.absoluteFilePath()))
        return refuse(tr("The temp folder %1 cannot be written.").arg(tempFolder));
    m_tempFolder = temp.absoluteFilePath();
    return true;
}

bool UnattendedJob::start()
{
    if (!checkFiles())
        return false;

    m_previousHandler =
        MessageBoxes::setHandler([this](const MessageBoxes::Message &message) { return answerBox(message); });
    m_handlerInstalled = true;

    m_window = std::make_unique<Clipwright>();
    m_pages = m_window->findChild<QStackedWidget *>(QStringLiteral("mainStackedWidget"));
    auto *keep = m_window->findChild<QCheckBox *>(QStringLiteral("keepIntermediateCheckBox"));
    auto *information = m_window->findChild<QTextBrowser *>(QStringLiteral("infoTextBrowser"));
    if (!m_pages || !keep || !information) {
        printError(tr("The main window lacks its pages, its information pane or its check box."));
        m_exitCode = CommandLineOptions::JobFailed;
        return false;
    }
    // Checked before the source is opened, so that a failure in any stage keeps the scripts too.
    keep->setChecked(m_options.keepIntermediate());
    // Queued: the window finishes the step that changed the page before the page is filled in.
    connect(m_pages, &QStackedWidget::currentChanged, this, &UnattendedJob::pageShown, Qt::QueuedConnection);
    connect(information->document(), &QTextDocument::contentsChanged, this, &UnattendedJob::informationAdded);

    QTimer::singleShot(0, this, [this] {
        m_window->setInput(m_source);
        m_watchdog.start();
    });
    return true;
}

MessageBoxes::Answer UnattendedJob::answerBox(const MessageBoxes::Message &message)
{
    printError(QStringLiteral("%1: %2").arg(message.title, message.text));
    if (m_ended)
        return MessageBoxes::Answer::Ok;
    if (message.kind == MessageBoxes::Kind::Information && message.title == QLatin1String("Finished!")) {
        m_finishedBox = true;
        // The window resets once the box is closed; the job ends after that.
        QTimer::singleShot(0, this, [this] {
            const QFileInfo output(m_output);
            if (!output.isFile() || output.size() == 0) {
                end(CommandLineOptions::JobFailed,
                    tr("The job finished, but %1 was not written.").arg(m_output));
                return;
            }
            end(CommandLineOptions::Success);
        });
        return MessageBoxes::Answer::Ok;
    }
    // Any other box stops a job that has no user to act on it.
    const QString reason = message.text;
    const QStringList before = m_window ? informationBefore(QString()) : QStringList();
    QTimer::singleShot(0, this,
                       [this, reason, before] { end(CommandLineOptions::JobFailed, reason, before); });
    return MessageBoxes::Answer::Ok;
}

void UnattendedJob::informationAdded()
{
    const QTextDocument *document = qobject_cast<QTextDocument *>(sender());
    if (!document || m_ended)
        return;
    m_idleTicks = 0;
    const QString line = document->lastBlock().text();
    if (!line.startsWith(ResettingPrefix) || m_finishedBox)
        return;
    // The window resets right after this line; the job ends once it has.
    const QStringList before = informationBefore(line);
    QTimer::singleShot(0, this, [this, line, before] { end(CommandLineOptions::JobFailed, line, before); });
}

QStringList UnattendedJob::informationBefore(const QString &line) const
{
    const auto *information = m_window->findChild<QTextBrowser *>(QStringLiteral("infoTextBrowser"));
    QTextBlock block = information->document()->lastBlock();
    if (!line.isEmpty() && block.text() == line)
        block = block.previous();
    QStringList lines;
    for (; block.isValid() && lines.size() < ReasonLines; block = block.previous()) {
        if (!block.text().trimmed().isEmpty())
            lines.prepend(block.text().trimmed());
    }
    return lines;
}

void UnattendedJob::pageShown(int page)
{
    if (m_ended || !m_pages || m_pages->currentIndex() != page)
        return;
    m_idleTicks = 0;
    const int previous = m_lastPage;
    m_lastPage = page;
    switch (page) {
    case Clipwright::ViewerPage:
        commitCuts();
        break;
    case Clipwright::OutputPage:
        startCutting();
        break;
    case Clipwright::StartPage:
        if (previous != Clipwright::StartPage && !m_finishedBox)
            end(CommandLineOptions::JobFailed, tr("The job was reset on page %1.").arg(previous));
        break;
    default:
        break;
    }
}

void UnattendedJob::commitCuts()
{
    auto *viewer = m_window->findChild<AVSViewer *>();
    if (!viewer) {
        end(CommandLineOptions::JobFailed, tr("The cut view opened without a viewer."));
        return;
    }
    if (!m_cuts.validate(viewer->frameCount())) {
        for (const QString &message : m_cuts.messages())
            printError(message);
        end(CommandLineOptions::InputRefused, tr("The cut list is refused for %1, which has %2 frames.")
                                                  .arg(m_source)
                                                  .arg(viewer->frameCount()));
        return;
    }
    if (m_options.scanOrder() != QLatin1String("auto")) {
        auto *scanOrder = viewer->findChild<QComboBox *>(QStringLiteral("scanOrderComboBox"));
        const int index = scanOrder ? scanOrder->findText(m_options.scanOrder()) : -1;
        if (index < 0) {
            end(CommandLineOptions::JobFailed,
                tr("The viewer offers no scan order %1.").arg(m_options.scanOrder()));
            return;
        }
        scanOrder->setCurrentIndex(index);
    }
    // What the viewer's "Commit Cut-List" does with a list that is not empty.
    emit viewer->cuts(m_cuts.rows());
    emit viewer->finished(0);
}

void UnattendedJob::startCutting()
{
    QWidget *outputPage = m_pages->widget(Clipwright::OutputPage);
    auto *next =
        outputPage ? outputPage->findChild<QPushButton *>(QStringLiteral("nextPushButton")) : nullptr;
    if (!next) {
        end(CommandLineOptions::JobFailed, tr("The output page has no \"Next\" button."));
        return;
    }
    m_window->setOutputFile(m_output);
    m_window->setTempFolder(m_tempFolder);
    next->click();
}

void UnattendedJob::checkProgress()
{
    if (m_ended)
        return;
    const QList<QProcess *> processes = m_window->findChildren<QProcess *>();
    for (const QProcess *process : processes) {
        if (process->state() != QProcess::NotRunning) {
            m_idleTicks = 0;
            return;
        }
    }
    if (++m_idleTicks < IdleTicksToStop)
        return;
    end(CommandLineOptions::JobFailed,
        tr("The job stopped on page %1 without a result.").arg(m_pages->currentIndex()),
        informationBefore(QString()));
}

void UnattendedJob::end(int exitCode, const QString &reason, const QStringList &before)
{
    if (m_ended)
        return;
    m_ended = true;
    m_watchdog.stop();
    m_exitCode = exitCode;
    if (exitCode != CommandLineOptions::Success) {
        // Ends the tool still writing, if any, and resets the job as the window does on closing.
        m_window.reset();
        m_pages = nullptr;
        // The output did not exist before the job (checked at the start): what is there now is partial.
        if (QFileInfo::exists(m_output) && QFile::remove(m_output))
            printError(tr("Removed the incomplete output %1.").arg(m_output));
        if (!reason.isEmpty())
            printError(tr("The job failed: %1").arg(reason));
        if (!before.isEmpty())
            printError(tr("Information before it:\n  %1").arg(before.join(QLatin1String("\n  "))));
    }
    emit finished(exitCode);
}
