// The window as a view of the job, on real tools: opening a source into the cut view, refusals,
// a whole job with its progress and final box, cancel and close while a job runs.
#include "app/clipwright.h"
#include "clipwright_driver.h"
#include "job/cut_job.h"
#include "message_box_recorder.h"
#include "runners/tool_locator.h"
#include "test_media.h"
#include "tool_folder.h"
#include "viewer/avs_viewer.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// Runs the window through a real job; openUrl is a public slot so QDesktopServices can call it by
// name.
class TestClipwrightJob : public QObject
{
    Q_OBJECT

public slots:
    // Stands in for the desktop's file manager.
    void openUrl(const QUrl &url) { m_openedUrls << url; }

private slots:
    // Runs first and builds the shared source; QtTest calls the test slots in declaration order.
    void initTestCase();
    void opening();
    void refusedInput_data();
    void refusedInput();
    void wholeJob();
    void cancelDuringTheJob();
    void closingDuringTheJobAsksFirst();

private:
    // Opens the source, commits the cut and shows the output page.
    bool reachOutputPage(ClipwrightDriver &driver, const QString &name);
    QString folderListing(const QString &folder) const
    {
        // Includes hidden entries, so dot-files left behind also fail the empty-folder checks.
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(", ");
    }

    QTemporaryDir m_dir;
    // The source gets a folder of its own, so listing that folder shows whether anything else was
    // written beside it.
    QString m_sourceFolder;
    QString m_source;
    // Collects each URL handed to openUrl while it is the file URL handler.
    QList<QUrl> m_openedUrls;
};

void TestClipwrightJob::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Settings go to this run's own folder, never the user's; QSettings reads the variable once.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    QVERIFY2(QFile::exists(ToolLocator::frameServerLibrary()), "the frame server is built with the program");
    QVERIFY(ToolFolder::findRealTools());
    TestMedia::SourceOptions options;
    options.frames = 64;
    options.gop = 16;
    options.sceneCut = false;
    m_sourceFolder = m_dir.filePath(QStringLiteral("source"));
    QVERIFY(QDir().mkpath(m_sourceFolder));
    m_source = m_sourceFolder + QStringLiteral("/source.mkv");
    // 64 frames with a group of 16 give the four key frames that the opening test reads from the
    // log.
    QVERIFY(TestMedia::makeSource(m_source, options));
}

bool TestClipwrightJob::reachOutputPage(ClipwrightDriver &driver, const QString &name)
{
    // The && stops at a failed open, so no cut is committed without a source; the range from 5 to
    // 40 is saved to name.cut.
    return driver.open(m_source) &&
           driver.commitCuts({{5, 40}}, m_dir.filePath(name + QStringLiteral(".cut")));
}

void TestClipwrightJob::opening()
{
    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(m_source), qPrintable(driver.log()));
    QVERIFY(driver.viewer()->isVisibleTo(&window));
    // The viewer reports the source's 64 frames and 320×240 pictures.
    QCOMPARE(driver.viewer()->frameCount(), 64);
    QCOMPARE(driver.viewer()->image().size(), QSize(320, 240));
    const QString log = driver.log();
    QVERIFY(log.contains(QLatin1String(" frame count: 64")));
    // 64 frames in groups of 16 give 4 key frames with an average distance of 16.
    QVERIFY(log.contains(QLatin1String(" video stream key frame count: 4, average distance: 16")));
    QVERIFY(log.contains(QLatin1String(" video stream frame rate: 25")));
    // The CABAC line appears exactly once in the log.
    QCOMPARE(log.count(QLatin1String(" cabac: 1")), 1);
    // The viewer's script lives in a folder of the window's own, never beside the source.
    QCOMPARE(folderListing(m_sourceFolder), QStringLiteral("source.mkv"));

    QVERIFY2(driver.commitCuts({{5, 40}}, m_dir.filePath(QStringLiteral("opening.cut"))),
             qPrintable(driver.log()));
    QCOMPARE(boxes.count(), 0);
    // The suggested output lies beside the source.
    QCOMPARE(window.outputFile(), m_sourceFolder + QStringLiteral("/source_cut.mkv"));

    // An output that exists is never the job's: "Next" stays on the output page.
    const QString existing = m_dir.filePath(QStringLiteral("existing.mkv"));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("mine");
    file.close();
    driver.chooseOutput(existing, QString());
    driver.next();
    // Page 2 is the output page; next() is refused with one "Notice" box and no job is made.
    QCOMPARE(driver.page(), 2);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.messages().first().title, QStringLiteral("Notice"));
    QVERIFY(!window.job());
}

void TestClipwrightJob::refusedInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    // The same 60 s open is refused for a wrong ending, for a Matroska file with only audio, and
    // for a file that is not Matroska at all; each message is matched as a case-insensitive part
    // of the box text.
    QTest::newRow("other ending") << "source.avi"
                                  << "Input needs to be a .mkv file!";
    QTest::newRow("no video") << "audio.mkv"
                              << "no video track";
    QTest::newRow("no Matroska file") << "text.mkv"
                                      << "Matroska";
}

void TestClipwrightJob::refusedInput()
{
    QFETCH(QString, input);
    QFETCH(QString, message);
    const QString audio = m_dir.filePath(QStringLiteral("audio.mkv"));
    // Each file is made only when missing, so later data rows reuse it.
    if (!QFile::exists(audio))
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                "-c:a", "aac", audio}));
    const QString text = m_dir.filePath(QStringLiteral("text.mkv"));
    if (!QFile::exists(text)) {
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no video here\n");
    }
    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    // open returns false within 60 s for each refused input.
    QVERIFY(!driver.open(m_dir.filePath(input), 60000));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.messages().first().title, QStringLiteral("Error"));
    QVERIFY2(boxes.messages().first().text.contains(message, Qt::CaseInsensitive),
             qPrintable(boxes.messages().first().text));
    // The window stays on the start page, enabled.
    QCOMPARE(driver.page(), 0);
    QVERIFY(window.isEnabled());
}

void TestClipwrightJob::wholeJob()
{
    const QString temp = m_dir.filePath(QStringLiteral("whole-temp"));
    QVERIFY(QDir().mkpath(temp));
    const QString outputFolder = m_dir.filePath(QStringLiteral("whole-out"));
    QVERIFY(QDir().mkpath(outputFolder));
    const QString output = outputFolder + QStringLiteral("/whole.mkv");
    // The final box is answered "Open folder".
    MessageBoxRecorder boxes(MessageBoxes::Answer::OpenFolder);
    // Routes file URLs to this object's openUrl slot, so "Open folder" records the URL instead of
    // starting a file manager.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(reachOutputPage(driver, QStringLiteral("whole")), qPrintable(driver.log()));
    driver.chooseOutput(output, temp);
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("jobProgressBar"));
    int highest = 0;
    // Keeps the largest value the bar reached, since it is reset when the job ends.
    connect(bar, &QProgressBar::valueChanged, [&highest](int value) { highest = std::max(highest, value); });
    driver.next();
    // Page 3 shows the running job.
    QCOMPARE(driver.page(), 3);
    QVERIFY(driver.waitForEnd(180000));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The bar must have reached its maximum at some point during the job.
    QCOMPARE(highest, bar->maximum());
    QCOMPARE(boxes.count(), 1);
    const MessageBoxes::Message &box = boxes.messages().first();
    QCOMPARE(box.kind, MessageBoxes::Kind::Result);
    QCOMPARE(box.title, QStringLiteral("Finished!"));
    // The range from 5 to 40 gives 35 frames, the count named in the box and read back from the
    // output file.
    QVERIFY2(box.text.startsWith(output + QStringLiteral(" was written (35 frames, ")), qPrintable(box.text));
    QVERIFY(box.text.contains(QLatin1Char('\n')));
    // Answering "Open folder" opens the output's folder, not the file.
    QCOMPARE(m_openedUrls, QList<QUrl>{QUrl::fromLocalFile(outputFolder)});
    // After the final box the window returns to the start page.
    QCOMPARE(driver.page(), 0);
    QCOMPARE(TestMedia::frameCount(output), 35);
    // Nothing is left in the temporary folder or beside the source.
    QCOMPARE(folderListing(temp), QString());
    QCOMPARE(folderListing(m_sourceFolder), QStringLiteral("source.mkv"));
}

void TestClipwrightJob::cancelDuringTheJob()
{
    // x264 takes its time, so that Cancel finds it running.
    const QString tools =
        ToolFolder::make(m_dir.filePath(QStringLiteral("tools-slow-x264")), QStringLiteral("x264"),
                         QStringLiteral("/bin/sleep 30 & wait $!; exec \"$REAL\" \"$@\""));
    QVERIFY(!tools.isEmpty());
    PathOverride path(tools);
    const QString temp = m_dir.filePath(QStringLiteral("cancel-temp"));
    QVERIFY(QDir().mkpath(temp));
    const QString output = m_dir.filePath(QStringLiteral("cancel.mkv"));
    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(reachOutputPage(driver, QStringLiteral("cancel")), qPrintable(driver.log()));
    driver.chooseOutput(output, temp);
    driver.next();
    // Waits until the job is in its encoding stage, where the slowed tool runs.
    QTRY_VERIFY_WITH_TIMEOUT(window.job() && window.job()->currentStage() == QStringLiteral("encode"), 60000);
    // A short pause lets the slowed tool actually start before Cancel is clicked.
    QTest::qWait(300);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("cancelPushButton")), Qt::LeftButton);
    QVERIFY(driver.waitForEnd(20000));
    // Cancel must end the job well before the 30 s sleep would, so the running tool is stopped,
    // not waited for.
    QVERIFY(timer.elapsed() < 20000);
    // Cancelling shows no box.
    QCOMPARE(boxes.count(), 0);
    // Back on the output page with the same choices, ready to start again.
    QCOMPARE(driver.page(), 2);
    QCOMPARE(window.outputFile(), output);
    QVERIFY(!window.job());
    QVERIFY(!QFile::exists(output));
    QCOMPARE(folderListing(temp), QString());
    // No child process of the test is left running after the cancel.
    QVERIFY(childProcesses().isEmpty());
}

void TestClipwrightJob::closingDuringTheJobAsksFirst()
{
    const QString tools =
        ToolFolder::make(m_dir.filePath(QStringLiteral("tools-slow-x264-close")), QStringLiteral("x264"),
                         QStringLiteral("/bin/sleep 30 & wait $!; exec \"$REAL\" \"$@\""));
    PathOverride path(tools);
    const QString temp = m_dir.filePath(QStringLiteral("close-temp"));
    QVERIFY(QDir().mkpath(temp));
    MessageBoxes::Answer answer = MessageBoxes::Answer::No;
    // The lambda reads the answer by reference, so changing the variable changes the answer to the
    // next question.
    MessageBoxes::Interceptor answering([&answer](const MessageBoxes::Message &) { return answer; });
    Clipwright window;
    window.show();
    ClipwrightDriver driver(window);
    QVERIFY2(reachOutputPage(driver, QStringLiteral("close")), qPrintable(driver.log()));
    driver.chooseOutput(m_dir.filePath(QStringLiteral("close.mkv")), temp);
    driver.next();
    QTRY_VERIFY_WITH_TIMEOUT(window.job() && window.job()->currentStage() == QStringLiteral("encode"), 60000);
    // "No": the job goes on and the window stays.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(window.job()->isRunning());
    // "Yes": the job is aborted, then the window closes.
    answer = MessageBoxes::Answer::Yes;
    // Even with Yes, close() returns false; the window closes later, once the abort is done, hence
    // the wait on visibility.
    QVERIFY(!window.close());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
    // The aborted job leaves no temporary files and no output.
    QCOMPARE(folderListing(temp), QString());
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("close.mkv"))));
}

// Creates the application and runs the private slots in declaration order; the moc include is
// needed for the Q_OBJECT class in this file.
QTEST_MAIN(TestClipwrightJob)
#include "tst_clipwright_job.moc"
