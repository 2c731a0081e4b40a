// The window's way through a source on real media: back from the output page, a failed job back
// to the cut view, opening another source from the cut view, recent files and remembered folders.
#include "app/app_settings.h"
#include "app/clipwright.h"
#include "clipwright_driver.h"
#include "message_box_recorder.h"
#include "runners/tool_locator.h"
#include "test_media.h"
#include "tool_folder.h"
#include "viewer/avs_viewer.h"
#include "viewer/cut_list_model.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// Lets the answer enum be used as a QTest data column type and held in a QVariant.
Q_DECLARE_METATYPE(MessageBoxes::Answer)

class TestClipwrightFlow : public QObject
{
    Q_OBJECT

private slots:
    // Runs first; QtTest calls the test slots in the order they are declared, and the settings
    // file is shared by every test in this run.
    void initTestCase();
    void backKeepsTheCutList();
    void failedJobReturnsToTheCutView();
    void refusedFormatIsNamed();
    void tenBitSourceOpens();
    void openFromTheCutView_data();
    void openFromTheCutView();
    void closingAsksForUnsavedCuts_data();
    void closingAsksForUnsavedCuts();
    void recentFiles();
    void rememberedFolders();
    void recentFilesOnTheStartPage();

private:
    // Finds a viewer button by object name and clicks it, so the viewer must exist and the name
    // must match its form.
    void clickViewer(Clipwright &window, const char *button)
    {
        QTest::mouseClick(window.viewer()->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
    }
    // Sends a drag-enter and then a drop at the same point, as a real drag would, carrying the
    // file as a local URL; the mime data on the stack outlives both synchronous sends.
    static void dropOn(QWidget *target, const QString &file)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
    }
    QString folderListing(const QString &folder) const
    {
        // Includes hidden entries, so leftover dot-files also show up; an empty string means the
        // folder is empty.
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(", ");
    }

    // Holds the sources, the cut file and the configuration for the whole run.
    QTemporaryDir m_dir;
    // A 64-frame source shared by the tests.
    QString m_source;
    // A byte-for-byte copy of the source, used to open a second file.
    QString m_other;
    // A cut list holding one range, copied by the tests that change it.
    QString m_cutFile;
};

void TestClipwrightFlow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Settings go to this run's own folder; QSettings reads the variable once, on first use.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    // A fresh configuration folder must start with no recent files, or later list counts would be
    // off.
    QVERIFY(AppSettings().recentFiles().isEmpty());
    // Without the frame server library the viewer cannot serve frames, so every test here would
    // fail later and less clearly.
    QVERIFY2(QFile::exists(ToolLocator::frameServerLibrary()), "the frame server is built with the program");
    QVERIFY(ToolFolder::findRealTools());
    TestMedia::SourceOptions options;
    // 64 frames with a group of 16 give four key frames; turning scene cuts off keeps the key
    // frames at that regular distance.
    options.frames = 64;
    options.gop = 16;
    options.sceneCut = false;
    m_source = m_dir.filePath(QStringLiteral("source.mkv"));
    QVERIFY(TestMedia::makeSource(m_source, options));
    m_other = m_dir.filePath(QStringLiteral("other.mkv"));
    QVERIFY(QFile::copy(m_source, m_other));
    m_cutFile = m_dir.filePath(QStringLiteral("saved.cut"));
    QFile cuts(m_cutFile);
    // The cut file must be written in full: the check requires all 5 bytes.
    QVERIFY(cuts.open(QIODevice::WriteOnly) && cuts.write("5#40\n") == 5);
}

// A source the job would refuse is refused when opened, with its reason, before the viewer tries
// to serve its frames.
void TestClipwrightFlow::refusedFormatIsNamed()
{
    const QString source = m_dir.filePath(QStringLiteral("422.mkv"));
    // Makes a one-second 8-bit 4:2:2 clip, a format the window must refuse.
    QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                                      "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv422p", source}));
    MessageBoxRecorder boxes;
    Clipwright window;
    window.show();
    ClipwrightDriver driver(window);
    // open returns false because the source is refused.
    QVERIFY(!driver.open(source));
    // Waits for the box, since it may appear after open returns.
    QTRY_COMPARE(boxes.count(), 1);
    QCOMPARE(boxes.messages().first().kind, MessageBoxes::Kind::Critical);
    QVERIFY2(boxes.messages().first().text.contains(QLatin1String("8-bit 4:2:2")),
             qPrintable(boxes.messages().first().text));
    // A refused source leaves the window on the start page, with no viewer and enabled.
    QCOMPARE(driver.page(), int(Clipwright::StartPage));
    QVERIFY(!window.viewer());
    QVERIFY(window.isEnabled());
}

// 10-bit 4:2:0 is cut, so the viewer shows it (converted for the screen only).
void TestClipwrightFlow::tenBitSourceOpens()
{
    const QString source = m_dir.filePath(QStringLiteral("tenbit.mkv"));
    QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                                      "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p10le", source}));
    MessageBoxRecorder boxes;
    Clipwright window;
    window.show();
    ClipwrightDriver driver(window);
    // The driver's log is printed when opening fails, to show how far it got.
    QVERIFY2(driver.open(source), qPrintable(driver.log()));
    QCOMPARE(boxes.count(), 0);
}

void TestClipwrightFlow::backKeepsTheCutList()
{
    MessageBoxRecorder boxes;
    Clipwright window;
    window.show();
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(m_source), qPrintable(driver.log()));
    // Commits two ranges and saves them to a cut file, which takes the window to the output page.
    QVERIFY(driver.commitCuts({{5, 20}, {30, 50}}, m_dir.filePath(QStringLiteral("back.cut"))));
    AVSViewer *viewer = window.viewer();
    const FrameRanges rows = viewer->cutModel().cuts();
    QCOMPARE(rows.size(), 2);
    const QString output = m_dir.filePath(QStringLiteral("chosen.mkv"));
    // An empty string leaves the temporary folder unchosen.
    driver.chooseOutput(output, QString());

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("backPushButton")), Qt::LeftButton);
    QCOMPARE(driver.page(), int(Clipwright::ViewerPage));
    // Going back reuses the same viewer object instead of building a new one, which is why its
    // cuts are unchanged.
    QCOMPARE(window.viewer(), viewer);
    QCOMPARE(viewer->cutModel().cuts(), rows);
    // Going back from the output page never leaves a job behind.
    QVERIFY(!window.job());
    // The frame is shown again, not the label that committing shrank.
    QTRY_VERIFY(viewer->findChild<QWidget *>(QStringLiteral("showLabel"))->height() > 100);

    // Committing again comes back to the same choices.
    clickViewer(window, "commitPushButton");
    // Committing again skips nothing: the output chosen earlier is still the window's.
    QCOMPARE(driver.page(), int(Clipwright::OutputPage));
    QCOMPARE(window.outputFile(), output);
    QCOMPARE(boxes.count(), 0);
}

void TestClipwrightFlow::failedJobReturnsToTheCutView()
{
    // Builds a tool folder whose x264 exits with status 3, so the job fails in its encoding step.
    const QString tools = ToolFolder::make(m_dir.filePath(QStringLiteral("tools-failing-x264")),
                                           QStringLiteral("x264"), QStringLiteral("exit 3"));
    QVERIFY(!tools.isEmpty());
    // Held for the whole test, since the job only looks for its tools after next().
    PathOverride path(tools);
    const QString outputFolder = m_dir.filePath(QStringLiteral("failed-out"));
    const QString temp = m_dir.filePath(QStringLiteral("failed-temp"));
    QVERIFY(QDir().mkpath(outputFolder) && QDir().mkpath(temp));
    const QString output = outputFolder + QStringLiteral("/failed.mkv");
    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(m_source), qPrintable(driver.log()));
    QVERIFY(driver.commitCuts({{5, 40}}, m_dir.filePath(QStringLiteral("failed.cut"))));
    const FrameRanges rows = window.viewer()->cutModel().cuts();
    driver.chooseOutput(output, temp);
    driver.next();
    // A failed job still ends; the 120 s limit covers the steps before the failing encoder.
    QVERIFY(driver.waitForEnd(120000));

    // Exactly one critical "Error" box reports the failure.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.messages().first().kind, MessageBoxes::Kind::Critical);
    QCOMPARE(boxes.messages().first().title, QStringLiteral("Error"));
    // After the failure the window is back in the cut view, enabled, with the same input, output
    // and cuts.
    QCOMPARE(driver.page(), int(Clipwright::ViewerPage));
    QVERIFY(window.isEnabled());
    QVERIFY(window.viewer()->isVisibleTo(&window));
    QCOMPARE(window.viewer()->cutModel().cuts(), rows);
    QCOMPARE(window.inputFile(), m_source);
    QCOMPARE(window.outputFile(), output);
    // A failed job leaves neither a partial output nor files in the temporary folder.
    QVERIFY(!QFile::exists(output));
    QCOMPARE(folderListing(temp), QString());
    // The viewer still serves frames.
    window.viewer()->showFrame(33);
    QTRY_COMPARE_WITH_TIMEOUT(window.viewer()->currentFrame(), 33, 10000);
    // The chosen folders are remembered even though the job failed.
    QCOMPARE(AppSettings().outputFolder(), outputFolder);
    QCOMPARE(AppSettings().tempFolder(), temp);
}

void TestClipwrightFlow::openFromTheCutView_data()
{
    QTest::addColumn<bool>("editCuts");
    QTest::addColumn<MessageBoxes::Answer>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("reopened");
    // Rows: an unedited loaded list reopens without a question; unsaved edits answered No keep the
    // old source; answered Yes, the other source opens.
    QTest::newRow("loaded list") << false << MessageBoxes::Answer::No << false << true;
    QTest::newRow("unsaved cuts, No") << true << MessageBoxes::Answer::No << true << false;
    QTest::newRow("unsaved cuts, Yes") << true << MessageBoxes::Answer::Yes << true << true;
}

void TestClipwrightFlow::openFromTheCutView()
{
    QFETCH(bool, editCuts);
    QFETCH(MessageBoxes::Answer, answer);
    QFETCH(bool, asked);
    QFETCH(bool, reopened);
    // The recorder answers any question with the row's answer.
    MessageBoxRecorder boxes(answer);
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(m_source), qPrintable(driver.log()));
    // The loaded list holds one range and counts as saved.
    window.viewer()->loadCutList(m_cutFile);
    // Marks a range from frame 45 to frame 55 and adds it, making two rows and leaving unsaved
    // changes.
    if (editCuts) {
        window.viewer()->showFrame(45);
        clickViewer(window, "setCutStartPushButton");
        window.viewer()->showFrame(55);
        clickViewer(window, "setCutEndPushButton");
        clickViewer(window, "addCutPushButton");
    }
    const FrameRanges rows = window.viewer()->cutModel().cuts();
    QCOMPARE(rows.size(), editCuts ? 2 : 1);
    QCOMPARE(window.viewer()->hasUnsavedCuts(), editCuts);
    // The guarded pointer becomes null when the old viewer is deleted, which shows the new source
    // replaced it.
    const QPointer<AVSViewer> viewer = window.viewer();

    // Drops the other file on the viewer itself, not on the start page's button.
    dropOn(viewer, m_other);
    if (reopened) {
        // Waits until the old viewer is gone and the new one shows frame 0; the new source starts
        // with no cuts.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer && window.viewer() && window.viewer()->currentFrame() == 0, 60000);
        QCOMPARE(window.inputFile(), m_other);
        QVERIFY(window.viewer()->cutModel().cuts().isEmpty());
    } else {
        // Gives any late reopening a moment to happen before the test checks that nothing changed.
        QTest::qWait(100);
        QCOMPARE(window.viewer(), viewer.data());
        QCOMPARE(viewer->cutModel().cuts(), rows);
        QCOMPARE(window.inputFile(), m_source);
    }
    QCOMPARE(driver.page(), int(Clipwright::ViewerPage));
    QCOMPARE(boxes.count(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(boxes.messages().first().kind, MessageBoxes::Kind::Question);
}

void TestClipwrightFlow::closingAsksForUnsavedCuts_data()
{
    QTest::addColumn<bool>("editCuts");
    QTest::addColumn<MessageBoxes::Answer>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QByteArray>("savedFile"); // the loaded ".cut" file afterwards
    // The loaded list is unchanged, so closing asks nothing; the row's Cancel answer is never
    // used.
    QTest::newRow("loaded list") << false << MessageBoxes::Answer::Cancel << false << true
                                 << QByteArray("5#40\n");
    QTest::newRow("unsaved cuts, Cancel")
        << true << MessageBoxes::Answer::Cancel << true << false << QByteArray("5#40\n");
    QTest::newRow("unsaved cuts, Discard")
        << true << MessageBoxes::Answer::Discard << true << true << QByteArray("5#40\n");
    // Save writes to the file the list came from.
    QTest::newRow("unsaved cuts, Save")
        << true << MessageBoxes::Answer::Save << true << true << QByteArray("05#40\n45#56");
}

void TestClipwrightFlow::closingAsksForUnsavedCuts()
{
    QFETCH(bool, editCuts);
    QFETCH(MessageBoxes::Answer, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    QFETCH(QByteArray, savedFile);
    const QString cutFile = m_dir.filePath(QStringLiteral("closing.cut"));
    // QFile::copy does not overwrite an existing file, so the copy from an earlier row is removed
    // first.
    QFile::remove(cutFile);
    QVERIFY(QFile::copy(m_cutFile, cutFile));
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(m_source), qPrintable(driver.log()));
    // The window is shown so that close() and isVisible() report the real outcome.
    window.show();
    window.viewer()->loadCutList(cutFile);
    if (editCuts) {
        window.viewer()->showFrame(45);
        // Waits until the frame is really shown, because the cut start and end are taken from the
        // current frame.
        QTRY_COMPARE(window.viewer()->currentFrame(), 45);
        clickViewer(window, "setCutStartPushButton");
        window.viewer()->showFrame(55);
        QTRY_COMPARE(window.viewer()->currentFrame(), 55);
        clickViewer(window, "setCutEndPushButton");
        clickViewer(window, "addCutPushButton");
        QCOMPARE(window.viewer()->cutModel().cuts().size(), 2);
    }

    // Made after the edits so only the box raised by closing is counted.
    MessageBoxRecorder boxes(answer);
    // close() returns false when the answer keeps the window open.
    QCOMPARE(window.close(), closed);
    QCOMPARE(window.isVisible(), !closed);
    QCOMPARE(boxes.count(), asked ? 1 : 0);
    if (asked) {
        QCOMPARE(boxes.messages().first().kind, MessageBoxes::Kind::UnsavedChanges);
        // The question names the source with native separators.
        QVERIFY2(boxes.messages().first().text.contains(QDir::toNativeSeparators(m_source)),
                 qPrintable(boxes.messages().first().text));
    }
    QFile file(cutFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), savedFile);
    // What stays open keeps its cuts.
    if (!closed)
        QCOMPARE(window.viewer()->cutModel().cuts().size(), 2);
}

// Adds ten files, then checks the cap, the move to the front and the filtering of files that are
// gone.
void TestClipwrightFlow::recentFiles()
{
    QTemporaryDir dir;
    QStringList files;
    // The files must exist, since files that are gone are left out of the list.
    for (int i = 0; i < 10; ++i) {
        files << dir.filePath(QStringLiteral("f%1.mkv").arg(i));
        QFile file(files.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    AppSettings settings;
    for (const QString &file : files)
        settings.addRecentFile(file);
    // Most recent first, at most eight.
    QCOMPARE(settings.recentFiles(),
             (QStringList{files[9], files[8], files[7], files[6], files[5], files[4], files[3], files[2]}));
    // Opening one again moves it to the front without a second entry.
    settings.addRecentFile(files[5]);
    // Adding f5 again moves it to the front, ahead of f9 and f8.
    QCOMPARE(settings.recentFiles().mid(0, 3), (QStringList{files[5], files[9], files[8]}));
    QCOMPARE(settings.recentFiles().count(files[5]), 1);
    // A file that is gone is left out.
    QVERIFY(QFile::remove(files[9]));
    // The list is checked on each read, so deleting a file removes it without any call on the
    // settings.
    QVERIFY(!settings.recentFiles().contains(files[9]));
    QCOMPARE(settings.recentFiles().first(), files[5]);
}

void TestClipwrightFlow::rememberedFolders()
{
    QTemporaryDir dir;
    AppSettings settings;
    settings.setSourceFolder(dir.path());
    // A new settings object reads the stored value, showing that it was written through.
    QCOMPARE(AppSettings().sourceFolder(), dir.path());
    // A folder that is gone is not offered.
    settings.setTempFolder(dir.filePath(QStringLiteral("gone")));
    // A folder that does not exist reads back as empty.
    QCOMPARE(AppSettings().tempFolder(), QString());

    // The suggested output goes to the folder of the last job's output.
    settings.setOutputFolder(dir.path());
    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(m_source), qPrintable(driver.log()));
    // Opening a source records its folder as the source folder, replacing the value set above.
    QCOMPARE(AppSettings().sourceFolder(), m_dir.path());
    QVERIFY(driver.commitCuts({{5, 40}}, m_dir.filePath(QStringLiteral("folders.cut"))));
    // With an output folder remembered, the suggestion is the source's name plus "_cut" in that
    // folder.
    QCOMPARE(window.outputFile(), dir.filePath(QStringLiteral("source_cut.mkv")));
}

void TestClipwrightFlow::recentFilesOnTheStartPage()
{
    AppSettings settings;
    // Added in this order, so source.mkv is ahead of other.mkv once the later file is deleted.
    settings.addRecentFile(m_other);
    settings.addRecentFile(m_source);
    const QString gone = m_dir.filePath(QStringLiteral("gone.mkv"));
    QVERIFY(QFile::copy(m_source, gone));
    settings.addRecentFile(gone);
    // This file is deleted so the start page must leave it out.
    QVERIFY(QFile::remove(gone));

    MessageBoxRecorder boxes;
    Clipwright window;
    window.show();
    ClipwrightDriver driver(window);
    auto *list = window.findChild<QListWidget *>(QStringLiteral("recentFilesListWidget"));
    // The list is visible only because the window is shown.
    QVERIFY(list->isVisible());
    QCOMPARE(list->count(), 2);
    // Items show only the file name; the tooltip carries the full path.
    QCOMPARE(list->item(0)->text(), QStringLiteral("source.mkv"));
    QCOMPARE(list->item(1)->toolTip(), m_other);

    list->setFocus();
    list->setCurrentRow(1);
    // Return on the current row opens that file, the same way a click on it would.
    QTest::keyClick(list, Qt::Key_Return);
    // Waits until a viewer exists and shows frame 0, which marks the source as opened.
    QTRY_VERIFY_WITH_TIMEOUT(window.viewer() && window.viewer()->currentFrame() == 0, 60000);
    QCOMPARE(window.inputFile(), m_other);
    QCOMPARE(boxes.count(), 0);
    // The file opened last leads the list the next time.
    QCOMPARE(AppSettings().recentFiles().first(), m_other);
}

QTEST_MAIN(TestClipwrightFlow)
#include "tst_clipwright_flow.moc"
