#include "app/clipwright.h"
#include "app/drop_push_button.h"
#include "message_box_recorder.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

using WindowCall = std::function<void(Clipwright &)>;
Q_DECLARE_METATYPE(WindowCall)

// Sends the process's standard output to a file while it lives.
class StandardOutputRedirect
{
public:
    explicit StandardOutputRedirect(const QString &path)
        : m_saved((std::fflush(stdout), ::dup(STDOUT_FILENO))),
          m_file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600))
    {
        if (isActive())
            ::dup2(m_file, STDOUT_FILENO);
    }
    ~StandardOutputRedirect()
    {
        std::fflush(stdout);
        if (isActive())
            ::dup2(m_saved, STDOUT_FILENO);
        if (m_saved >= 0)
            ::close(m_saved);
        if (m_file >= 0)
            ::close(m_file);
    }
    StandardOutputRedirect(const StandardOutputRedirect &) = delete;
    StandardOutputRedirect &operator=(const StandardOutputRedirect &) = delete;
    bool isActive() const { return m_saved >= 0 && m_file >= 0; }

private:
    int m_saved;
    int m_file;
};

class TestClipwright : public QObject
{
    Q_OBJECT

private:
    static QStackedWidget *pages(Clipwright &window)
    {
        return window.findChild<QStackedWidget *>("mainStackedWidget");
    }
    static QString labelText(Clipwright &window, const char *name)
    {
        return window.findChild<QLabel *>(name)->text();
    }
    static QStringList infoLines(Clipwright &window)
    {
        return window.findChild<QTextBrowser *>("infoTextBrowser")->toPlainText().split(QLatin1Char('\n'));
    }
    static void clickNext(Clipwright &window)
    {
        QTest::mouseClick(window.findChild<QPushButton *>("nextPushButton"), Qt::LeftButton);
    }
    static bool writeFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    }

private slots:
    void startPage()
    {
        Clipwright window;
        QCOMPARE(window.objectName(), QStringLiteral("Clipwright-Main"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Clipwright"));
        QCOMPARE(pages(window)->count(), 4);
        QCOMPARE(pages(window)->currentWidget()->objectName(), QStringLiteral("startPage"));
        auto *open = window.findChild<DropPushButton *>("openSourcePushButton");
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("Open Source"));
        QVERIFY(open->acceptDrops());
        QCOMPARE(labelText(window, "infoLabel"), QStringLiteral("Open a source file,..."));
        QVERIFY(!window.findChild<QCheckBox *>("keepIntermediateCheckBox")->isChecked());
        // Initial job state differs from the after-reset state in a few properties.
        QCOMPARE(window.m_frameCount, 0);
        QCOMPARE(window.m_videoTrackId, -1);
        QCOMPARE(window.m_profileLevel, QStringLiteral("High@L4.1"));
        QCOMPARE(window.m_refFrames, 1);
        QCOMPARE(window.m_scanOrder, QStringLiteral("progressive"));
    }

    void navigationIcons()
    {
        Clipwright window;
        for (const char *name : {"prev", "prevK", "next", "nextK"}) {
            const QPixmap icon(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
            QVERIFY2(!icon.isNull(), name);
            QCOMPARE(icon.size(), QSize(512, 512));
        }
    }

    void onlyTheShownPageSizesTheWindow()
    {
        Clipwright window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QSize formSize = window.size();
        auto *pages = window.findChild<QStackedWidget *>(QStringLiteral("mainStackedWidget"));
        auto *viewerLayout = window.findChild<QVBoxLayout *>(QStringLiteral("avsViewerVerticalLayout"));
        auto *wide = new QWidget;
        wide->setMinimumSize(900, 500);
        viewerLayout->insertWidget(0, wide);
        pages->setCurrentIndex(Clipwright::ViewerPage);
        window.resize(window.sizeHint());
        QVERIFY(window.width() >= 900);

        // The hidden wide page no longer counts: the output page gets the form's size back.
        pages->setCurrentIndex(Clipwright::OutputPage);
        QCOMPARE(window.size(), formSize.expandedTo(window.minimumSizeHint()));
        QVERIFY(window.minimumSizeHint().width() < 900);
    }

    void enableGuiNests()
    {
        Clipwright window;
        window.enableGui(false);
        window.enableGui(false);
        window.enableGui(true);
        QVERIFY(!window.isEnabled());
        window.enableGui(true);
        QVERIFY(window.isEnabled());
    }

    void nextNeedsOutputAndTemp_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("temp");
        QTest::newRow("output only") << "/tmp/out.mkv"
                                     << "";
        QTest::newRow("temp only") << ""
                                   << "/tmp";
        QTest::newRow("neither") << ""
                                 << "";
    }
    void nextNeedsOutputAndTemp()
    {
        QFETCH(QString, output);
        QFETCH(QString, temp);
        Clipwright window;
        window.m_outputFile = output;
        window.m_tempFolder = temp;
        window.m_inputFile = QStringLiteral("/tmp/in.mkv");
        pages(window)->setCurrentIndex(2);
        const QStringList linesBefore = infoLines(window);

        MessageBoxRecorder boxes;
        clickNext(window);
        QCOMPARE(boxes.count(), 1);
        const MessageBoxes::Message box = boxes.messages().first();
        QCOMPARE(box.kind, MessageBoxes::Kind::Information);
        QCOMPARE(box.parent, &window);
        QCOMPARE(box.title, QStringLiteral("Notice"));
        QCOMPARE(box.text, QStringLiteral("You need to specify the output file and the temp folder!"));
        QCOMPARE(pages(window)->currentIndex(), 2);
        QCOMPARE(infoLines(window), linesBefore);
        QVERIFY(window.m_videoSplitFiles.isEmpty());
    }

    void nextDecidesOnSplit_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("countLine");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("splitFiles");
        QTest::newRow("no parts: source is the piece")
            << QStringList() << "mkvParts count: 0"
            << "No cuts using mkvmerge needed,.." << QStringList{QStringLiteral("/tmp/in.mkv")};
        QTest::newRow("parts: split") << QStringList{"1-250", "500-750"} << "mkvParts count: 2"
                                      << "Calling mkvmerge,.." << QStringList();
    }
    void nextDecidesOnSplit()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, countLine);
        QFETCH(QString, label);
        QFETCH(QStringList, splitFiles);
        Clipwright window;
        window.m_inputFile = QStringLiteral("/tmp/in.mkv");
        window.m_outputFile = QStringLiteral("/tmp/out.mkv");
        window.m_tempFolder = QStringLiteral("/tmp");
        window.m_mkvVideoParts = parts;
        pages(window)->setCurrentIndex(2);

        MessageBoxRecorder boxes;
        clickNext(window);
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(pages(window)->currentIndex(), 3);
        // The job goes on at once with the split or the piece's extraction.
        QVERIFY(infoLines(window).contains(countLine));
        QCOMPARE(labelText(window, "infoLabel"), label);
        QCOMPARE(window.m_videoSplitFiles, splitFiles);
    }

    void resetForgetsTheJob_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("scripts deleted") << false;
        QTest::newRow("scripts kept") << true;
    }
    void resetForgetsTheJob()
    {
        QFETCH(bool, keep);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString viewerScript = dir.filePath("in.avs");
        const QStringList segmentScripts{dir.filePath("in_cut_001.avs"), dir.filePath("in_cut_002.avs")};
        QVERIFY(writeFile(viewerScript));
        for (const QString &script : segmentScripts)
            QVERIFY(writeFile(script));

        Clipwright window;
        window.findChild<QCheckBox *>("keepIntermediateCheckBox")->setChecked(keep);
        window.m_viewerScript = viewerScript;
        window.m_segmentScripts = segmentScripts;
        window.m_inputFile = QStringLiteral("/tmp/in.mkv");
        window.m_outputFile = QStringLiteral("/tmp/out.mkv");
        window.m_tempFolder = QStringLiteral("/tmp");
        window.findChild<QLabel *>("outputLabel")->setText(window.m_outputFile);
        window.findChild<QLabel *>("tempFolderLabel")->setText(window.m_tempFolder);
        window.m_guiDisableCount = -1;
        window.m_cutList = QStringList{"00010-00020"};
        window.m_mkvVideoParts = QStringList{"1-250"};
        window.m_trimList.insert("a_cut_001.mkv", "KEEP");
        window.m_cutRecords << CutRecord{0, 25, 10, 20};
        window.m_subtitleTracks << SubtitleTrack{2, "S_TEXT/UTF8"};
        window.m_extractedSubtitleFiles = QStringList{"/tmp/a.srt"};
        window.m_cutSubtitleFiles = QStringList{"/tmp/a_cut.srt"};
        window.setFrameCount(1000);
        window.setFPS(25);
        window.setVideoTrackID(3);
        window.setAvcProfileLevel("High@L3.1");
        window.setAvcCabac(false);
        window.setAvcRefFrames(4);
        window.setAspectRatio(1.333);
        window.setInterlaced("TFF");
        window.setFrameRateMode(true);
        window.setChromaOffset(-2);
        window.setBFrames(3);
        pages(window)->setCurrentIndex(2);

        window.resetJob();

        QCOMPARE(pages(window)->currentIndex(), 0);
        QCOMPARE(labelText(window, "infoLabel"), QString());
        QCOMPARE(labelText(window, "outputLabel"), QString());
        QCOMPARE(labelText(window, "tempFolderLabel"), QString());
        QCOMPARE(QFile::exists(viewerScript), keep);
        for (const QString &script : segmentScripts)
            QCOMPARE(QFile::exists(script), keep);
        QCOMPARE(infoLines(window).contains(QStringLiteral("Deleting %1,..").arg(viewerScript)), !keep);

        QVERIFY(window.m_viewerScript.isEmpty());
        QVERIFY(window.m_segmentScripts.isEmpty());
        QVERIFY(window.m_inputFile.isEmpty());
        QVERIFY(window.m_outputFile.isEmpty());
        QVERIFY(window.m_tempFolder.isEmpty());
        QCOMPARE(window.m_guiDisableCount, 0);
        QVERIFY(window.m_cutList.isEmpty());
        QVERIFY(window.m_mkvVideoParts.isEmpty());
        QVERIFY(window.m_trimList.isEmpty());
        QVERIFY(window.m_cutRecords.isEmpty());
        QVERIFY(window.m_subtitleTracks.isEmpty());
        // A later job without subtitle tracks must not mux these.
        QVERIFY(window.m_extractedSubtitleFiles.isEmpty());
        QVERIFY(window.m_cutSubtitleFiles.isEmpty());
        QCOMPARE(window.m_frameCount, -1);
        QCOMPARE(window.m_fps, -1.0);
        QCOMPARE(window.m_videoTrackId, 0);
        QVERIFY(window.m_profileLevel.isEmpty());
        QCOMPARE(window.m_cabac, true);
        QCOMPARE(window.m_refFrames, -1);
        QCOMPARE(window.m_aspectRatio, 1.0);
        QCOMPARE(window.m_scanOrder, QStringLiteral("progressive"));
        QVERIFY(window.m_analysedScanOrder.isEmpty());
        QCOMPARE(window.m_interlaced, false);
        QCOMPARE(window.m_vfr, false);
        QCOMPARE(window.m_bFrames, 0);
        QCOMPARE(window.m_chromaOffset, -2);

        // A new job needs both choices again.
        MessageBoxRecorder boxes;
        pages(window)->setCurrentIndex(2);
        clickNext(window);
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(pages(window)->currentIndex(), 2);
    }

    void failedConnectionShowsOneError()
    {
        MessageBoxRecorder boxes;
        Clipwright window;
        auto *open = window.findChild<DropPushButton *>("openSourcePushButton");
        QVERIFY(
            !window.connectChecked(open, SIGNAL(noSuchSignal(QString)), &window, SLOT(setInput(QString))));
        QCOMPARE(boxes.count(), 1);
        const MessageBoxes::Message box = boxes.messages().first();
        QCOMPARE(box.kind, MessageBoxes::Kind::Critical);
        QCOMPARE(box.parent, &window);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, QStringLiteral("Couldn't connect openSourcePushButton '2noSuchSignal(QString)' to "
                                          "Clipwright-Main '1setInput(QString)'"));

        // A working connection shows nothing and delivers.
        QVERIFY(window.connectChecked(open, SIGNAL(droppedInput(QString)), &window, SLOT(addInfo(QString))));
        QCOMPARE(boxes.count(), 1);
        emit open->droppedInput(QStringLiteral("delivered"));
        QVERIFY(infoLines(window).contains(QStringLiteral("delivered")));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    void inputMustBeMkv_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("mkv") << "/films/movie.mkv" << true;
        QTest::newRow("upper-case ending") << "/films/movie.MKV" << false;
        QTest::newRow("other ending") << "/films/movie.mp4" << false;
        QTest::newRow("cancelled dialog") << "" << false;
    }
    void inputMustBeMkv()
    {
        QFETCH(QString, input);
        QFETCH(bool, accepted);
        Clipwright window;
        window.m_outputFile = QStringLiteral("/tmp/previous.mkv");
        MessageBoxRecorder boxes;
        window.setInput(input);
        QCOMPARE(boxes.count(), accepted ? 0 : 1);
        if (!accepted) {
            QCOMPARE(boxes.messages().first().title, QStringLiteral("Error"));
            QCOMPARE(boxes.messages().first().text, QStringLiteral("Input needs to be a .mkv file!"));
        }
        QCOMPARE(window.m_inputFile, accepted ? input : QString());
        // Opening a source starts a new job.
        QVERIFY(window.m_outputFile.isEmpty());
        QCOMPARE(pages(window)->currentIndex(), 0);
    }

    void dropStartsWithTheFile()
    {
        Clipwright window;
        MessageBoxRecorder boxes;
        auto *open = window.findChild<DropPushButton *>("openSourcePushButton");
        emit open->droppedInput(QStringLiteral("/films/dropped.mkv"));
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(window.m_inputFile, QStringLiteral("/films/dropped.mkv"));
    }

    void infoLinesAreAppendedAsPlainText()
    {
        Clipwright window;
        window.addInfo(QStringLiteral("first"));
        window.addInfo(QStringLiteral("<b>/films/a<i>.mkv</b>"));
        window.addInfo(QStringLiteral("  indented"));
        QCOMPARE(infoLines(window), (QStringList{"first", "<b>/films/a<i>.mkv</b>", "  indented"}));
    }

    void infoLinesGoToStandardOutput()
    {
        QTemporaryDir dir;
        const QString capture = dir.filePath("stdout.txt");
        Clipwright window;
        QByteArray bytes;
        {
            StandardOutputRedirect redirect(capture);
            QVERIFY(redirect.isActive());
            window.addInfo(QString::fromUtf8(" caf\xC3\xA9 <b>"));
            window.addInfo(QStringLiteral("  second"));
            // Read while still redirected: the lines must already be flushed.
            QFile written(capture);
            QVERIFY(written.open(QIODevice::ReadOnly));
            bytes = written.readAll();
        }
        QCOMPARE(bytes, QByteArray(" caf\xC3\xA9 <b>\n  second\n"));
    }

    void propertyLines_data()
    {
        QTest::addColumn<WindowCall>("call");
        QTest::addColumn<QStringList>("lines");
        using Lines = QStringList;
        QTest::newRow("frame count") << WindowCall([](Clipwright &w) { w.setFrameCount(1000); })
                                     << Lines{" frame count: 1000"};
        QTest::newRow("profile") << WindowCall([](Clipwright &w) { w.setAvcProfileLevel("High@L3.1"); })
                                 << Lines{" profile@Level: High@L3.1"};
        QTest::newRow("cabac") << WindowCall([](Clipwright &w) {
            w.setAvcCabac(true);
            w.setAvcCabac(false);
        }) << Lines{" cabac: 1", " cabac: 0"};
        QTest::newRow("ref frames") << WindowCall([](Clipwright &w) { w.setAvcRefFrames(4); })
                                    << Lines{" reference frames: 4"};
        QTest::newRow("audio") << WindowCall([](Clipwright &w) { w.setAudioFormat("AAC"); })
                               << Lines{" audio format: AAC"};
        QTest::newRow("h264_parse values") << WindowCall([](Clipwright &w) {
            w.setWeightedP(2);
            w.setWeightedB(1);
            w.setBFrames(3);
            w.setChromaOffset(-2);
            w.setQPmin(0);
        })
                                           << Lines{" weigthed p-frames: 2", " weigthed b-frames: 1",
                                                    " b-frames: 3", " chroma offset: -2", " qpMin: 0"};
        QTest::newRow("gop sizes") << WindowCall([](Clipwright &w) {
            w.setMinKeyInt("25");
            w.setMaxKeyInt("250");
        }) << Lines{" min gop size: 25", " max gop size: 250"};
        QTest::newRow("bitrate") << WindowCall([](Clipwright &w) { w.setAverageBitrate(5000); })
                                 << Lines{" video average bitrate: 5000"};
        QTest::newRow("numbers with six digits") << WindowCall([](Clipwright &w) {
            w.setFPS(24000.0 / 1001.0);
            w.setAspectRatio(16.0 / 9.0);
        }) << Lines{" video stream frame rate: 23.976", " aspect ratio of input: 1.77778"};
        QTest::newRow("frame rate mode") << WindowCall([](Clipwright &w) {
            w.setFrameRateMode(true);
            w.setFrameRateMode(false);
        }) << Lines{" frame rate mode: vfr", " frame rate mode: cfr"};
        QTest::newRow("key frames") << WindowCall([](Clipwright &w) {
            w.setFrameCount(1000);
            QStringList keyFrames;
            for (int i = 0; i < 9; ++i)
                keyFrames << QStringLiteral("%1, 00:00:%2.000").arg(i * 111).arg(i);
            w.setKeyFrames(keyFrames);
        }) << Lines{" frame count: 1000", " video stream key frame count: 9, average distance: 111"};
        QTest::newRow("no key frames") << WindowCall([](Clipwright &w) {
            w.setFrameCount(1000);
            w.setKeyFrames(QStringList());
        }) << Lines{" frame count: 1000", " video stream key frame count: 0, average distance: 0"};
        QTest::newRow("split files") << WindowCall([](Clipwright &w) {
            w.setSplitFiles({"/tmp/a-001.mkv", "/tmp/%1-002.mkv"});
            w.setAudioSplitFiles({"/tmp/a_audio.mka"});
        })
                                     << Lines{" video splitter created the following files:",
                                              "  1: /tmp/a-001.mkv", "  2: /tmp/%1-002.mkv",
                                              " audio splitter created the following files:",
                                              "  1: /tmp/a_audio.mka"};
        QTest::newRow("silent setters") << WindowCall([](Clipwright &w) {
            w.setVideoTrackID(0);
            w.setX264Settings("--crf 18");
            w.setCutList({"00000-00010"});
            w.subtitleTrack(SubtitleTrack{2, "S_TEXT/UTF8"});
        }) << Lines{""};
    }
    void propertyLines()
    {
        QFETCH(WindowCall, call);
        QFETCH(QStringList, lines);
        Clipwright window;
        call(window);
        QCOMPARE(infoLines(window), lines);
    }

    void scanOrder()
    {
        Clipwright window;
        window.setInterlaced("MBAFF");
        QCOMPARE(window.m_scanOrder, QStringLiteral("tff"));
        QCOMPARE(window.m_analysedScanOrder, QStringLiteral("MBAFF"));
        QVERIFY(!window.m_interlaced);
        window.setInterlaced("TFF");
        QCOMPARE(window.m_scanOrder, QStringLiteral("TFF"));
        QVERIFY(window.m_interlaced);
        window.setInterlaced("progressive");
        QVERIFY(!window.m_interlaced);
        window.setInterlaced("MBAFF");

        window.setInterlacedMode("bff");
        QCOMPARE(window.m_scanOrder, QStringLiteral("bff"));
        QCOMPARE(window.m_analysedScanOrder, QStringLiteral("MBAFF"));
        window.setInterlacedMode("auto");
        QCOMPARE(window.m_scanOrder, QStringLiteral("MBAFF"));
        QCOMPARE(infoLines(window), (QStringList{" video scan order: MBAFF", " video scan order: TFF",
                                                 " video scan order: progressive", " video scan order: MBAFF",
                                                 " changed video scan order to: bff"}));
    }

    void timecodes()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath("in_timecode");
        QVERIFY(writeFile(existing));
        const QString missing = dir.filePath("missing_timecode");
        Clipwright window;
        window.setTimecodes(existing);
        QCOMPARE(window.m_timecodeFile, existing);
        window.setTimecodes(missing);
        QVERIFY(window.m_timecodeFile.isEmpty());
        QCOMPARE(infoLines(window), (QStringList{" time code file was extracted to: " + existing,
                                                 " " + missing + " doesn't exist,..."}));
    }

    void progressLabels()
    {
        Clipwright window;
        const auto label = [&window] { return labelText(window, "infoLabel"); };
        window.mkvAnalyseProgress(1200);
        QCOMPARE(label(), QStringLiteral("MkvInfoAnalyser read 1200 lines,.."));
        window.mkvsplitProgress(40);
        QCOMPARE(label(), QStringLiteral("MkvMerge splitting at 40"));
        window.mkvMergerProgress(50);
        QCOMPARE(label(), QStringLiteral("MkvMerge merging at 50"));
        window.mkvExtractorProgress(60);
        QCOMPARE(label(), QStringLiteral("MkvExtractor at 60"));
        window.x264Progress(70);
        QCOMPARE(label(), QStringLiteral("x264 encoding at 70%,.."));
    }

    void closingDeletesScripts()
    {
        QTemporaryDir dir;
        const QString viewerScript = dir.filePath("in.avs");
        QVERIFY(writeFile(viewerScript));
        {
            Clipwright window;
            window.m_viewerScript = viewerScript;
        }
        QVERIFY(!QFile::exists(viewerScript));
    }
};

QTEST_MAIN(TestClipwright)
#include "tst_clipwright.moc"
