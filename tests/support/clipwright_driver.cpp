/*
 * Steers the main window through its pages by finding widgets by object name and waiting on their
 * state. page() reads the index of the main stacked widget and log() reads the info pane; they
 * give -1 or an empty string when the widget is missing. The steps follow the window's flow:
 * open() a source, commitCuts() from a written cut list file, chooseOutput() and next(), then
 * waitForEnd().
 */
#include "clipwright_driver.h"

#include "job/cut_job.h"
#include "viewer/avs_viewer.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>

int ClipwrightDriver::page() const
{
    const auto *pages = m_window.findChild<QStackedWidget *>(QStringLiteral("mainStackedWidget"));
    return pages ? pages->currentIndex() : -1;
}

QString ClipwrightDriver::log() const
{
    const auto *pane = m_window.findChild<QTextBrowser *>(QStringLiteral("infoTextBrowser"));
    return pane ? pane->toPlainText() : QString();
}

AVSViewer *ClipwrightDriver::viewer() const
{
    return m_window.viewer();
}

bool ClipwrightDriver::open(const QString &source, int timeoutMs)
{
    m_window.setInput(source);
    // Opening ends in the cut view, or back on the start page once the analysis has failed.
    (void)QTest::qWaitFor(
        [this] {
            return (page() == 0 && m_window.isEnabled()) ||
                   (page() == 1 && viewer() && viewer()->currentFrame() == 0 && m_window.isEnabled());
        },
        timeoutMs);
    // The wait's own result is ignored and the state is checked again, so a timeout or a failed
    // analysis returns false.
    return page() == 1 && viewer() && viewer()->currentFrame() == 0;
}

bool ClipwrightDriver::commitCuts(const QList<QPair<int, int>> &cuts, const QString &cutFile, int timeoutMs)
{
    if (!viewer())
        return false;
    QByteArray text;
    for (const auto &cut : cuts)
        text += QByteArray::number(cut.first) + '#' + QByteArray::number(cut.second) + '\n';
    QFile file(cutFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    viewer()->loadCutList(cutFile);
    auto *commit = viewer()->findChild<QPushButton *>(QStringLiteral("commitPushButton"));
    if (!commit)
        return false;
    commit->click();
    (void)QTest::qWaitFor([this] { return page() != 1; }, timeoutMs);
    // True only when committing moved the window to page 2. Staying on page 1 until the timeout
    // returns false.
    return page() == 2;
}

void ClipwrightDriver::chooseOutput(const QString &outputFile, const QString &tempFolder)
{
    m_window.setOutputFile(outputFile);
    if (!tempFolder.isEmpty())
        m_window.setTempFolder(tempFolder);
}

void ClipwrightDriver::setKeepIntermediate(bool keep)
{
    m_window.findChild<QCheckBox *>(QStringLiteral("keepIntermediateCheckBox"))->setChecked(keep);
}

void ClipwrightDriver::next()
{
    // The viewer has a "nextPushButton" of its own.
    m_window.findChild<QWidget *>(QStringLiteral("outputPage"))
        ->findChild<QPushButton *>(QStringLiteral("nextPushButton"))
        ->click();
}

bool ClipwrightDriver::waitForEnd(int timeoutMs)
{
    // A finished job resets to the start page; a failed or cancelled one leaves the running page.
    return QTest::qWaitFor([this] { return page() != 3 && !(m_window.job() && m_window.job()->isRunning()); },
                           timeoutMs);
}
