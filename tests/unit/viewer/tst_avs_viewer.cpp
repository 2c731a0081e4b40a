#include "cutting/cut_planner.h"
#include "cutting/viewer_script.h"
#include "message_box_recorder.h"
#include "runners/tool_locator.h"
#include "test_media.h"
#include "viewer/avs_viewer.h"
#include "viewer/cut_list_model.h"
#include "viewer/frame_worker.h"
#include "viewer/mark_slider.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

const int width = 200; // rows of 800 bytes: the frame server pads them, so the pitch is wider
const int height = 120;
const int frames = 60;

// Every frame as ffmpeg decodes it to RGB (chroma interpolated, as a viewer should show it).
QList<QImage> decodeFrames(const QString &path)
{
    QByteArray raw;
    if (!TestMedia::run(QStringLiteral("ffmpeg"),
                        {"-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-sws_flags",
                         "bicubic+accurate_rnd+full_chroma_int", "-pix_fmt", "bgra", "-f", "rawvideo", "-"},
                        &raw))
        return {};
    QList<QImage> images;
    const int size = width * height * 4;
    for (int offset = 0; offset + size <= raw.size(); offset += size) {
        const QImage view(reinterpret_cast<const uchar *>(raw.constData()) + offset, width, height, width * 4,
                          QImage::Format_ARGB32);
        images << view.convertToFormat(QImage::Format_RGB32);
    }
    return images;
}

double meanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    }
    return double(sum) / (3.0 * a.width() * a.height());
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Frames arrive from the decoding thread: waits until the viewer shows what was asked for last.
bool settle(AVSViewer &viewer, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (viewer.isBusy()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    return true;
}

QPushButton *button(AVSViewer &viewer, const char *name)
{
    return viewer.findChild<QPushButton *>(QLatin1String(name));
}

MarkSlider *sliderOf(AVSViewer &viewer)
{
    return viewer.findChild<MarkSlider *>(QStringLiteral("frameHorizontalSlider"));
}

QLabel *statusOf(AVSViewer &viewer)
{
    return viewer.findChild<QLabel *>(QStringLiteral("statusLabel"));
}

QList<int> marksOf(AVSViewer &viewer)
{
    return {sliderOf(viewer)->markStart(), sliderOf(viewer)->markEnd()};
}

// Marks first..last (both kept) with the keys and adds the range with Enter.
void addWithKeys(AVSViewer &viewer, int first, int last)
{
    QWidget *focus = sliderOf(viewer);
    viewer.showFrame(first);
    settle(viewer);
    QTest::keyClick(focus, Qt::Key_I);
    viewer.showFrame(last);
    settle(viewer);
    QTest::keyClick(focus, Qt::Key_O);
    QTest::keyClick(focus, Qt::Key_Return);
}

} // namespace

class TestAVSViewer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_source;
    QString m_script;
    QList<QImage> m_frames;
    QList<int> m_keyFrames;

    // Empty when the viewer stands on `shown` and displays decoded frame `decoded`.
    QString checkFrame(AVSViewer &viewer, int shown, int decoded = -1) const
    {
        if (!settle(viewer))
            return QStringLiteral("no frame arrived");
        if (decoded < 0)
            decoded = shown;
        if (viewer.currentFrame() != shown)
            return QStringLiteral("current frame %1, expected %2").arg(viewer.currentFrame()).arg(shown);
        const QString label = viewer.findChild<QLabel *>("frameNumberLabel")->text();
        if (label != QStringLiteral("(%1)").arg(shown))
            return QStringLiteral("label %1 on frame %2").arg(label).arg(shown);
        const double difference = meanDifference(viewer.image(), m_frames.at(decoded));
        if (difference >= 3)
            return QStringLiteral("frame %1 differs from the decode by %2").arg(shown).arg(difference);
        return QString();
    }

    // A viewer of the test source, settled on frame `start`, shown and active for the keys; null when
    // it did not get there.
    std::unique_ptr<AVSViewer> openViewer(int start = 0) const
    {
        auto viewer = std::make_unique<AVSViewer>(nullptr, m_script, 1.0, true, m_keyFrames);
        viewer->init(start);
        if (!settle(*viewer))
            return nullptr;
        viewer->show();
        QApplication::setActiveWindow(viewer.get());
        if (!QTest::qWaitForWindowActive(viewer.get()))
            return nullptr;
        return viewer;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath("source.mkv");
        TestMedia::SourceOptions options;
        options.width = width;
        options.height = height;
        options.frames = frames;
        options.gop = 20;
        options.sceneCut = false;
        options.audio = false;
        options.videoFilter = QStringLiteral("hue=h=n*40"); // neighbouring frames differ everywhere
        QVERIFY(TestMedia::makeSource(m_source, options));
        m_frames = decodeFrames(m_source);
        QCOMPARE(m_frames.size(), frames);
        QVERIFY(meanDifference(m_frames.at(19), m_frames.at(20)) > 20);
        m_keyFrames = TestMedia::keyFrames(m_source);
        QCOMPARE(m_keyFrames, (QList<int>{0, 20, 40}));
        m_script = createViewerScript(m_source, QString());
        QVERIFY(!m_script.isEmpty());
    }

    void showsTheRightPictures()
    {
        AVSViewer viewer(nullptr, m_script, 1.0, true, m_keyFrames);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        viewer.init(0);
        QVERIFY(settle(viewer));
        QCOMPARE(finished.size(), 0);
        QVERIFY2(checkFrame(viewer, 0).isEmpty(), qPrintable(checkFrame(viewer, 0)));
        QCOMPARE(viewer.frameCount(), frames);
        QCOMPARE(viewer.findChild<MarkSlider *>("frameHorizontalSlider")->maximum(), frames - 1);
        QCOMPARE(viewer.clock().rate(), Rational(25, 1));
        QCOMPARE(viewer.findChild<QLabel *>("timeLabel")->text(),
                 QStringLiteral("00:00:00.000\nof 00:00:02.400"));
        QStringList lines;
        for (const QList<QVariant> &arguments : infos)
            lines << arguments.at(0).toString();
        QVERIFY2(lines.contains(QStringLiteral("  current color space is Yv12")),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral(" invoking ConvertToRGB")));

        const auto expect = [&](int shown, int decoded = -1) {
            const QString problem = checkFrame(viewer, shown, decoded);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        };
        button(viewer, "nextPushButton")->click();
        expect(1);
        button(viewer, "nextPushButton")->click();
        button(viewer, "nextPushButton")->click();
        expect(3);
        button(viewer, "nextKeyPushButton")->click();
        expect(20);
        button(viewer, "nextKeyPushButton")->click();
        expect(40);
        button(viewer, "previousKeyPushButton")->click();
        expect(20);
        button(viewer, "previousPushButton")->click();
        expect(19);
        button(viewer, "previousKeyPushButton")->click();
        expect(0);
        button(viewer, "previousPushButton")->click();
        expect(0);

        viewer.findChild<QLineEdit *>("jumpToLineEdit")->setText(QStringLiteral("33"));
        button(viewer, "jumpToPushButton")->click();
        expect(33);
        QCOMPARE(viewer.findChild<QLabel *>("timeLabel")->text(),
                 QStringLiteral("00:00:01.320\nof 00:00:02.400"));

        auto *slider = viewer.findChild<MarkSlider *>("frameHorizontalSlider");
        slider->setValue(45);
        expect(45);
        // Dragging updates the label at once and the frame shortly after, not on every move.
        slider->setSliderDown(true);
        slider->setSliderPosition(48);
        slider->setSliderPosition(50);
        QCOMPARE(viewer.currentFrame(), 45);
        QCOMPARE(viewer.findChild<QLabel *>("frameNumberLabel")->text(), QStringLiteral("(50)"));
        QTRY_COMPARE(viewer.currentFrame(), 50);
        QVERIFY(slider->isSliderDown());
        slider->setSliderPosition(52);
        slider->setSliderDown(false);
        expect(52);
        slider->setValue(59);
        expect(59);
        slider->setValue(7);
        expect(7);

        // No key frame after 45: "Next key" goes to the last frame.
        slider->setValue(45);
        button(viewer, "nextKeyPushButton")->click();
        expect(frames - 1);
    }

    void opensASourceWithQuotesInItsName()
    {
        const QString source = m_dir.filePath("Szene \"1\" \u00e4.mkv");
        QVERIFY(QFile::copy(m_source, source));
        const QString script = createViewerScript(source, QString());
        QVERIFY(!script.isEmpty());
        AVSViewer viewer(nullptr, script, 1.0, true, m_keyFrames);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        viewer.init(30);
        QVERIFY(settle(viewer));
        QCOMPARE(finished.size(), 0);
        QVERIFY2(checkFrame(viewer, 30).isEmpty(), qPrintable(checkFrame(viewer, 30)));
    }

    void stretchesByTheAspectRatioAndExportsPng()
    {
        AVSViewer viewer(nullptr, m_script, 4.0 / 3.0, true, m_keyFrames);
        viewer.init(12);
        QVERIFY(settle(viewer));
        QCOMPARE(viewer.currentFrame(), 12);
        QCOMPARE(viewer.image().size(), QSize(267, height));
        const QImage narrowed =
            viewer.image().scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY(meanDifference(narrowed, m_frames.at(12)) < 6);

        const QString png = m_dir.filePath("frame.png");
        QVERIFY(viewer.saveImage(png));
        QImage saved(png);
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), viewer.image());

        MessageBoxRecorder boxes;
        const QString nowhere = m_dir.filePath("no/such/folder/frame.png");
        QVERIFY(!viewer.saveImage(nowhere));
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.messages().at(0).kind, MessageBoxes::Kind::Warning);
        QCOMPARE(boxes.messages().at(0).title, QStringLiteral("Error"));
        QCOMPARE(boxes.messages().at(0).text, QStringLiteral("Couldn't save %1").arg(nowhere));
    }

    void initFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<ViewerEnd>("end");
        QTest::addColumn<QString>("message");
        QTest::newRow("script unreadable")
            << "missing.avs" << QByteArray() << ViewerEnd::ScriptUnreadable << "Couldn't read content of %1!";
        QTest::newRow("import error") << "unknown.avs" << QByteArray("NoSuchFilter(1)\n")
                                      << ViewerEnd::ImportFailed << "Avisynth error: ";
        QTest::newRow("empty script")
            << "empty.avs" << QByteArray("# nothing here\n") << ViewerEnd::ImportFailed << "Avisynth error: ";
        QTest::newRow("no value") << "void.avs" << QByteArray("SetMTMode(2)\n") << ViewerEnd::NoClip
                                  << "Couldn't import: %1\r\nScript seems not to be a valid avisynth script.";
        QTest::newRow("no clip") << "number.avs" << QByteArray("42\n") << ViewerEnd::NoClip
                                 << "Couldn't import: %1\r\nScript seems not to be a valid avisynth script.";
    }
    void initFailures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(ViewerEnd, end);
        QFETCH(QString, message);
        const QString path = m_dir.filePath(name);
        if (!content.isEmpty())
            QVERIFY(writeText(path, content));
        AVSViewer viewer(nullptr, path, 1.0, true, m_keyFrames);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        viewer.init(0);
        QVERIFY(settle(viewer));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).value<ViewerEnd>(), end);
        const QString last = infos.last().at(0).toString();
        const QString expected = message.contains(QLatin1String("%1")) ? message.arg(path) : message;
        QVERIFY2(last.startsWith(expected), qPrintable(last));
        QCOMPARE(viewer.currentFrame(), -1);

        // The environment stays; a second init only says so.
        viewer.init(0);
        QVERIFY(settle(viewer));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(infos.last().at(0).toString(), QStringLiteral("init called on existing environment,.."));
    }

    void ffinfoToggleRebuildsOnTheSameFrame()
    {
        const QString script = m_dir.filePath("ffms.avs");
        QVERIFY(writeText(script, "FFVideoSource(\"" + m_source.toUtf8() + "\")\n"));
        AVSViewer viewer(nullptr, script, 1.0, true, m_keyFrames);
        viewer.init(0);
        QVERIFY(settle(viewer));
        auto *box = viewer.findChild<QCheckBox *>("ffinfoCheckBox");
        QVERIFY(box->isEnabled());
        viewer.findChild<MarkSlider *>("frameHorizontalSlider")->setValue(25);
        QVERIFY2(checkFrame(viewer, 25).isEmpty(), qPrintable(checkFrame(viewer, 25)));
        const QImage plain = viewer.image();

        box->setChecked(true);
        QVERIFY(settle(viewer));
        QCOMPARE(viewer.currentFrame(), 25);
        QVERIFY(viewer.image() != plain); // the information overlay
        QVERIFY(meanDifference(viewer.image(), m_frames.at(25)) < 20);

        box->setChecked(false);
        QVERIFY2(checkFrame(viewer, 25).isEmpty(), qPrintable(checkFrame(viewer, 25)));

        // The viewer script opens its source with L-SMASH Works: no FFinfo there.
        AVSViewer lsmash(nullptr, m_script, 1.0, true, m_keyFrames);
        lsmash.init(0);
        QVERIFY(settle(lsmash));
        QVERIFY(!lsmash.findChild<QCheckBox *>("ffinfoCheckBox")->isEnabled());
    }

    // The key map, pressed on the slider, on the picture and on the cut list (which leaves the
    // arrows to the viewer): from frame 30 of 60 at 25 frames per second, key frames 0, 20, 40.
    void keyboardMap_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QList<int>>("marks");
        const QList<int> none{0, frames - 1};
        QTest::newRow("Right") << "slider" << int(Qt::Key_Right) << 0 << 31 << none;
        QTest::newRow("Left") << "picture" << int(Qt::Key_Left) << 0 << 29 << none;
        QTest::newRow("Shift+Right") << "slider" << int(Qt::Key_Right) << int(Qt::ShiftModifier) << 40
                                     << none;
        QTest::newRow("Shift+Left") << "slider" << int(Qt::Key_Left) << int(Qt::ShiftModifier) << 20 << none;
        QTest::newRow("Ctrl+Right") << "picture" << int(Qt::Key_Right) << int(Qt::ControlModifier) << 40
                                    << none;
        QTest::newRow("Ctrl+Left") << "list" << int(Qt::Key_Left) << int(Qt::ControlModifier) << 20 << none;
        QTest::newRow("Page Down forward") << "slider" << int(Qt::Key_PageDown) << 0 << 55 << none;
        QTest::newRow("Page Up back") << "slider" << int(Qt::Key_PageUp) << 0 << 5 << none;
        QTest::newRow("Home") << "list" << int(Qt::Key_Home) << 0 << 0 << none;
        QTest::newRow("End") << "slider" << int(Qt::Key_End) << 0 << frames - 1 << none;
        QTest::newRow("I") << "picture" << int(Qt::Key_I) << 0 << 30 << QList<int>{30, frames - 1};
        QTest::newRow("O") << "slider" << int(Qt::Key_O) << 0 << 30 << QList<int>{0, 30};
    }
    void keyboardMap()
    {
        QFETCH(QString, target);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, frame);
        QFETCH(QList<int>, marks);
        const auto opened = openViewer(30);
        QVERIFY(opened);
        AVSViewer &viewer = *opened;
        QWidget *widget = target == QLatin1String("slider")    ? static_cast<QWidget *>(sliderOf(viewer))
                          : target == QLatin1String("picture") ? viewer.findChild<QWidget *>("showLabel")
                                                               : viewer.findChild<QWidget *>("cutListWidget");
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY2(checkFrame(viewer, frame).isEmpty(), qPrintable(checkFrame(viewer, frame)));
        QCOMPARE(marksOf(viewer), marks);
    }

    void wheelAndEdgesStayInTheClip()
    {
        const auto opened = openViewer(1);
        QVERIFY(opened);
        AVSViewer &viewer = *opened;
        QWidget *picture = viewer.findChild<QWidget *>("showLabel");
        const auto wheel = [&](int delta) {
            QWheelEvent event(QPointF(10, 10), QPointF(picture->mapToGlobal(QPoint(10, 10))), QPoint(),
                              QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(picture, &event);
        };
        const auto shown = [&] { return settle(viewer) ? viewer.currentFrame() : -2; };
        wheel(-120); // down: forward
        QCOMPARE(shown(), 2);
        wheel(60);
        QCOMPARE(shown(), 2); // half a notch waits for the other half
        wheel(60);
        QCOMPARE(shown(), 1);
        wheel(360);
        QCOMPARE(shown(), 0);
        picture->setFocus();
        QTest::keyClick(picture, Qt::Key_PageUp);
        QCOMPARE(shown(), 0);
        QTest::keyClick(picture, Qt::Key_End);
        QTest::keyClick(picture, Qt::Key_PageDown);
        QTest::keyClick(picture, Qt::Key_Right);
        QVERIFY2(checkFrame(viewer, frames - 1).isEmpty(), qPrintable(checkFrame(viewer, frames - 1)));

        QTest::keyClick(picture, Qt::Key_F1);
        auto *keys = viewer.findChild<QDialog *>("keysDialog");
        QVERIFY(keys && keys->isVisible());
        QVERIFY(keys->findChild<QLabel *>()->text().contains(QStringLiteral("Page Up / Page Down")));
    }

    void jumpBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("status");
        QTest::newRow("frame") << "33" << 33 << "";
        QTest::newRow("hh:mm:ss.mmm") << "00:00:01.000" << 25 << "";
        QTest::newRow("mm:ss") << "00:02" << 50 << "";
        QTest::newRow("seconds") << "1.5s" << 37 << "";
        QTest::newRow("garbage") << "ten" << 7
                                 << "\"ten\" is neither a frame number nor a time; try 250, 01:23.5, "
                                    "00:01:23.500 or 83.5s.";
        // Letters that are keys elsewhere are text here.
        QTest::newRow("i and o typed") << "io" << 7
                                       << "\"io\" is neither a frame number nor a time; try 250, 01:23.5, "
                                          "00:01:23.500 or 83.5s.";
        QTest::newRow("no such frame") << "60" << 7 << "Frame 60 does not exist: the last frame is 59.";
        QTest::newRow("after the end")
            << "00:03" << 7 << "00:00:03.000 is beyond the end of the video (00:00:02.400).";
    }
    void jumpBox()
    {
        QFETCH(QString, typed);
        QFETCH(int, frame);
        QFETCH(QString, status);
        const auto opened = openViewer(7);
        QVERIFY(opened);
        AVSViewer &viewer = *opened;
        auto *box = viewer.findChild<QLineEdit *>("jumpToLineEdit");
        box->setFocus();
        QTest::keyClicks(box, typed);
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY2(checkFrame(viewer, frame).isEmpty(), qPrintable(checkFrame(viewer, frame)));
        QCOMPARE(statusOf(viewer)->text(), status);
        QCOMPARE(statusOf(viewer)->property("refusal").toBool(), !status.isEmpty());
        QVERIFY(viewer.cutModel().cuts().isEmpty()); // Enter in the box jumps, it adds nothing
        QVERIFY(!sliderOf(viewer)->hasMarkStart() && !sliderOf(viewer)->hasMarkEnd());
    }

    void sliderClickJumpsAndCutsAreSelectable()
    {
        AVSViewer viewer(nullptr, m_script, 1.0, true, m_keyFrames);
        viewer.init(0);
        QVERIFY(settle(viewer));
        viewer.resize(900, 400);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        MarkSlider *slider = sliderOf(viewer);
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                          QPoint(slider->pixelOf(44), slider->height() / 2));
        QVERIFY2(checkFrame(viewer, 44).isEmpty(), qPrintable(checkFrame(viewer, 44)));
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                          QPoint(slider->pixelOf(3), slider->height() / 2));
        QVERIFY2(checkFrame(viewer, 3).isEmpty(), qPrintable(checkFrame(viewer, 3)));

        addWithKeys(viewer, 10, 19);
        addWithKeys(viewer, 40, 49);
        auto *list = viewer.findChild<QListWidget *>("cutListWidget");
        list->setCurrentRow(1);
        QVERIFY2(checkFrame(viewer, 40).isEmpty(), qPrintable(checkFrame(viewer, 40)));
        viewer.showFrame(0);
        QVERIFY(settle(viewer));
        // A double click is a click and a double-click event, as a real mouse sends them.
        const QPoint onSecond = list->visualItemRect(list->item(1)).topLeft() + QPoint(20, 10);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onSecond);
        QVERIFY(settle(viewer));
        QCOMPARE(viewer.currentFrame(), 0); // the selection did not change
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onSecond);
        QVERIFY(settle(viewer));
        QCOMPARE(viewer.currentFrame(), 40);
    }

    // Cut-End keeps the frame it is pressed on: the list shows it, the emitted cut ends after it,
    // and the planner keeps exactly the marked frames.
    void endMarkIsKeptEverywhere()
    {
        const auto opened = openViewer();
        QVERIFY(opened);
        AVSViewer &viewer = *opened;
        QSignalSpy cuts(&viewer, &AVSViewer::cuts);
        addWithKeys(viewer, 10, 29);
        addWithKeys(viewer, 45, frames - 1); // to the very end
        // One frame is a cut too.
        addWithKeys(viewer, 35, 35);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 30}, {35, 36}, {45, 60}}));
        auto *list = viewer.findChild<QListWidget *>("cutListWidget");
        QCOMPARE(list->item(0)->text(),
                 QStringLiteral("00:00:00.400 \u2013 00:00:01.160\n10\u201329 (0.800 s)"));
        QCOMPARE(list->item(2)->text(),
                 QStringLiteral("00:00:01.800 \u2013 00:00:02.360\n45\u201359 (0.600 s)"));

        button(viewer, "commitPushButton")->click();
        QCOMPARE(cuts.size(), 1);
        const FrameRanges emitted = cuts.at(0).at(0).value<FrameRanges>();
        QCOMPARE(emitted, (FrameRanges{{10, 30}, {35, 36}, {45, 60}}));
        const CutPlan plan = CutPlanner(m_keyFrames, frames, Rational(25, 1)).plan(emitted, QString());
        QCOMPARE(plan.keptFrames, 20 + 1 + 15);
    }

    void undoAndRedo()
    {
        const auto opened = openViewer();
        QVERIFY(opened);
        AVSViewer &viewer = *opened;
        QWidget *slider = sliderOf(viewer);
        const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(slider, k, modifiers);
        };
        addWithKeys(viewer, 10, 19);
        addWithKeys(viewer, 40, 49);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 20}, {40, 50}}));
        auto *list = viewer.findChild<QListWidget *>("cutListWidget");
        list->setCurrentRow(0);
        slider->setFocus();
        key(Qt::Key_Delete);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{40, 50}}));
        QCOMPARE(list->count(), 1);

        key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 20}, {40, 50}}));
        QCOMPARE(list->count(), 2);
        key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 20}}));
        key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 20}, {40, 50}}));
        key(Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{40, 50}}));
        key(Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(statusOf(viewer)->text(), QStringLiteral("Nothing to redo."));
        // The timeline follows the list.
        QCOMPARE(sliderOf(viewer)->markRect(), QRect());

        // A new change forgets the redo steps.
        key(Qt::Key_Z, Qt::ControlModifier);
        addWithKeys(viewer, 25, 30);
        key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 20}, {25, 31}, {40, 50}}));
        for (int i = 0; i < 4; ++i)
            key(Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(viewer.cutModel().cuts().isEmpty());
        QCOMPARE(statusOf(viewer)->text(), QStringLiteral("Nothing to undo."));
    }

    // A cut that touches a listed one is joined with it; a gap of one frame is a cut of that frame.
    void touchingCutsJoin()
    {
        const auto opened = openViewer();
        QVERIFY(opened);
        AVSViewer &viewer = *opened;
        addWithKeys(viewer, 30, 39);
        addWithKeys(viewer, 10, 19);
        addWithKeys(viewer, 20, 29);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 40}}));
        QCOMPARE(
            statusOf(viewer)->text(),
            QStringLiteral("Added the cut 20\u201329, joined with the cuts it touches into 10\u201339."));
        QVERIFY(!statusOf(viewer)->property("refusal").toBool());
        QCOMPARE(viewer.findChild<QListWidget *>("cutListWidget")->count(), 1);
        addWithKeys(viewer, 41, 45);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 40}, {41, 46}}));
        QTest::keyClick(sliderOf(viewer), Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(sliderOf(viewer), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 20}, {30, 40}}));
    }

    // Every refused step says why in the status line and leaves list and marks alone.
    void refusalsAreVisible_data()
    {
        QTest::addColumn<QList<int>>("marks"); // frames pressed: I on the first, O on the second (-1: none)
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing marked") << QList<int>{-1, -1}
                                        << "Nothing to add: mark the first frame to keep with Cut-Start (I) "
                                           "and the last with Cut-End (O).";
        QTest::newRow("only a start")
            << QList<int>{30, -1}
            << "Only the first frame (30) is marked: mark the last frame to keep with Cut-End (O).";
        QTest::newRow("only an end")
            << QList<int>{-1, 30}
            << "Only the last frame (30) is marked: mark the first frame to keep with Cut-Start (I).";
        QTest::newRow("overlapping") << QList<int>{5, 25}
                                     << "Not added: frames 5\u201325 overlap the listed cut 10\u201319.";
        QTest::newRow("whole video")
            << QList<int>{0, frames - 1}
            << "Not added: the range keeps the whole video, so nothing would be cut.";
        QTest::newRow("mark inside a cut")
            << QList<int>{15, -1} << "Frame 15 is already kept by the cut 10\u201319.";
    }
    void refusalsAreVisible()
    {
        QFETCH(QList<int>, marks);
        QFETCH(QString, status);
        const auto opened = openViewer();
        QVERIFY(opened);
        AVSViewer &viewer = *opened;
        if (status != QLatin1String("Not added: the range keeps the whole video, so nothing would be cut."))
            addWithKeys(viewer, 10, 19);
        const FrameRanges rows = viewer.cutModel().cuts();
        QWidget *slider = sliderOf(viewer);
        if (marks.at(0) >= 0) {
            viewer.showFrame(marks.at(0));
            QVERIFY(settle(viewer));
            QTest::keyClick(slider, Qt::Key_I);
        }
        if (marks.at(1) >= 0) {
            viewer.showFrame(marks.at(1));
            QVERIFY(settle(viewer));
            QTest::keyClick(slider, Qt::Key_O);
        }
        const QList<int> pending = marksOf(viewer);
        if (!status.startsWith(QLatin1String("Frame ")))
            QTest::keyClick(slider, Qt::Key_Return);
        QCOMPARE(statusOf(viewer)->text(), status);
        QVERIFY(statusOf(viewer)->property("refusal").toBool());
        QVERIFY(statusOf(viewer)->isVisible());
        QCOMPARE(viewer.cutModel().cuts(), rows);
        QCOMPARE(marksOf(viewer), pending);
    }

    // The status line says what loading a .cut file did (the outcomes themselves: tst_cut_list_model).
    void loadingCutFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<FrameRanges>("rows");
        QTest::addColumn<QString>("status");
        const FrameRanges kept{{10, 20}};
        QTest::newRow("saved before") << QByteArray("10#30\n45#60") << FrameRanges{{10, 30}, {45, 60}}
                                      << "Loaded 2 cuts from list.cut.";
        QTest::newRow("padded, CR LF") << QByteArray("00010#00030\r\n00045#00060\r\n")
                                       << FrameRanges{{10, 30}, {45, 60}} << "Loaded 2 cuts from list.cut.";
        QTest::newRow("junk line")
            << QByteArray("30#40\njunk") << kept
            << "list.cut does not fit this video of 60 frames (Ignored: junk); the cut "
               "list is unchanged.";
        QTest::newRow("another video")
            << QByteArray("30#40\n50#900") << kept
            << "list.cut does not fit this video of 60 frames (Ignored: 50#900); the cut list is unchanged.";
        QTest::newRow("overlapping cuts") << QByteArray("30#40\n39#50") << kept
                                          << "list.cut does not fit this video of 60 frames (Ignored "
                                             "39\u201349: it overlaps the cut 30\u201339); the cut list is "
                                             "unchanged.";
        QTest::newRow("empty file") << QByteArray() << kept
                                    << "list.cut holds no cut for this video; the cut list is unchanged.";
        QTest::newRow("unreadable") << QByteArray("<none>") << kept
                                    << "Could not read list.cut; the cut list is unchanged.";
    }
    void loadingCutFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(FrameRanges, rows);
        QFETCH(QString, status);
        const auto opened = openViewer();
        QVERIFY(opened);
        AVSViewer &viewer = *opened;
        addWithKeys(viewer, 10, 19);
        QTemporaryDir dir;
        const QString path = dir.filePath("list.cut");
        if (content != "<none>")
            QVERIFY(writeText(path, content));
        viewer.loadCutList(path);
        QCOMPARE(viewer.cutModel().cuts(), rows);
        QCOMPARE(statusOf(viewer)->text(), status);
        QCOMPARE(viewer.findChild<QListWidget *>("cutListWidget")->count(), rows.size());
    }

    // Opening indexes the source on the decoding thread: init returns at once, the GUI thread goes on
    // (a timer keeps ticking, the picture tells how long the open takes) until the first frame arrives.
    void staysResponsiveWhileALongSourceOpens()
    {
        const QString source = m_dir.filePath("long.mkv");
        TestMedia::SourceOptions options;
        options.width = 160;
        options.height = 96;
        options.frames = 5000;
        options.gop = 250;
        options.audio = false;
        options.sceneCut = false;
        QVERIFY(TestMedia::makeSource(source, options));
        // The source spliced twelve times over: twelve indexing runs make the open take a while.
        const QString script = createViewerScript(source, QString());
        QFile file(script);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        file.close();
        QCOMPARE(lines.size(), 2);
        QByteArrayList sources;
        for (int n = 0; n < 12; ++n)
            sources << lines.at(1).trimmed();
        QVERIFY(writeText(script, lines.at(0) + '\n' + sources.join(" + ") + '\n'));
        AVSViewer viewer(nullptr, script, 1.0, true, {});
        QSignalSpy shown(&viewer, &AVSViewer::frameShown);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        auto *picture = viewer.findChild<QLabel *>("showLabel");

        QElapsedTimer gap;
        qint64 longestGap = 0;
        int ticks = 0;
        QStringList texts;
        QTimer ticker;
        ticker.setInterval(5);
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestGap = qMax(longestGap, gap.restart());
            ++ticks;
            if (viewer.currentFrame() < 0 && !texts.contains(picture->text()))
                texts << picture->text();
        });
        QElapsedTimer open;
        open.start();
        gap.start();
        ticker.start();
        viewer.init(0);
        QCOMPARE(viewer.currentFrame(), -1);
        QVERIFY(viewer.isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 60000);
        const qint64 took = open.elapsed();
        ticker.stop();
        QCOMPARE(shown.first().at(0).toInt(), 0);
        QVERIFY2(took > 300, qPrintable(QStringLiteral("the open took only %1 ms").arg(took)));
        QVERIFY2(
            longestGap < took / 3,
            qPrintable(QStringLiteral("GUI stalled %1 ms of an open of %2 ms").arg(longestGap).arg(took)));
        QVERIFY(ticks > took / 50);
        // The picture counts the seconds while the source opens.
        QVERIFY2(texts.filter(QRegularExpression("^Opening long\\.avs,\\.\\.\n\\d+ s ")).size() >= 1,
                 qPrintable(texts.join(" | ")));
        QVERIFY(picture->text().isEmpty());
    }

    // Held or fast keys ask for frame after frame; the viewer ends on the frame they lead to, with
    // its picture, and skips pictures that were overtaken on the way.
    void fastSteppingEndsOnTheRightFrame_data()
    {
        QTest::addColumn<QList<int>>("keys"); // key, count, key, count, ...
        QTest::addColumn<int>("frame");
        QTest::newRow("45 x Right") << QList<int>{Qt::Key_Right, 45} << 45;
        QTest::newRow("there and back") << QList<int>{Qt::Key_Right, 30, Qt::Key_Left, 12} << 18;
        QTest::newRow("past the end and back") << QList<int>{Qt::Key_PageDown, 5, Qt::Key_Left, 3} << 56;
        QTest::newRow("key frames") << QList<int>{Qt::Key_Right, 7, Qt::Key_End, 1, Qt::Key_Home, 1} << 0;
    }
    void fastSteppingEndsOnTheRightFrame()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, frame);
        const auto opened = openViewer();
        QVERIFY(opened);
        AVSViewer &viewer = *opened;
        QSignalSpy shown(&viewer, &AVSViewer::frameShown);
        QWidget *slider = sliderOf(viewer);
        int presses = 0;
        for (int i = 0; i < keys.size(); i += 2) {
            for (int n = 0; n < keys.at(i + 1); ++n, ++presses)
                QTest::keyClick(slider, Qt::Key(keys.at(i)));
        }
        QVERIFY2(checkFrame(viewer, frame).isEmpty(), qPrintable(checkFrame(viewer, frame)));
        QCOMPARE(shown.last().at(0).toInt(), frame);
        QVERIFY(shown.size() <= presses);
        QCOMPARE(sliderOf(viewer)->value(), frame);
    }

    // Requests queued behind a busy worker are skipped unseen, all but the newest.
    void overtakenRequestsAreNotDecoded()
    {
        FrameWorker worker(ToolLocator::frameServerLibrary());
        QThread thread;
        worker.moveToThread(&thread);
        thread.start();
        QSignalSpy created(&worker, &FrameWorker::environmentCreated);
        QSignalSpy opened(&worker, &FrameWorker::opened);
        QSignalSpy decoded(&worker, &FrameWorker::frameDecoded);
        const QByteArray script = m_script.toUtf8();
        QMetaObject::invokeMethod(&worker, [&] { worker.createEnvironment(1); });
        QVERIFY(created.wait(30000));
        QMetaObject::invokeMethod(&worker, [&] { worker.openScript(1, script, false); });
        QVERIFY(opened.wait(30000));

        QSemaphore hold;
        QMetaObject::invokeMethod(&worker, [&] { hold.acquire(); }); // the worker is busy
        for (quint64 serial = 1; serial <= 40; ++serial) {
            worker.supersede(serial);
            const int n = int(serial) % frames;
            QMetaObject::invokeMethod(&worker, [&worker, n, serial] { worker.decode(n, serial, 1.0); });
        }
        hold.release();
        QVERIFY(decoded.wait(30000));
        QTest::qWait(100);
        QCOMPARE(decoded.size(), 1);
        QCOMPARE(worker.decodeCount(), 1);
        QCOMPARE(decoded.at(0).at(0).value<quint64>(), quint64(40));
        QCOMPARE(decoded.at(0).at(1).toInt(), 40);
        QVERIFY(meanDifference(decoded.at(0).at(2).value<QImage>(), m_frames.at(40)) < 3);
        QMetaObject::invokeMethod(&worker, [&] { worker.close(); });
        thread.quit();
        QVERIFY(thread.wait(10000));
    }

    // Closing the viewer while the worker opens the script or decodes neither crashes nor hangs,
    // and the next viewer works.
    void teardownWhileBusy_data()
    {
        QTest::addColumn<bool>("whileOpening");
        QTest::newRow("while opening") << true;
        QTest::newRow("while decoding") << false;
    }
    void teardownWhileBusy()
    {
        QFETCH(bool, whileOpening);
        QElapsedTimer teardown;
        {
            auto viewer = std::make_unique<AVSViewer>(nullptr, m_script, 1.0, true, m_keyFrames);
            viewer->init(0);
            if (!whileOpening) {
                QVERIFY(settle(*viewer));
                for (int n = 1; n < frames; n += 3)
                    viewer->showFrame(n);
                QVERIFY(viewer->isBusy());
            }
            teardown.start();
        }
        QVERIFY2(teardown.elapsed() < 3000, qPrintable(QString::number(teardown.elapsed())));
        AVSViewer next(nullptr, m_script, 1.0, true, m_keyFrames);
        next.init(21);
        QVERIFY2(checkFrame(next, 21).isEmpty(), qPrintable(checkFrame(next, 21)));
    }
};

QTEST_MAIN(TestAVSViewer)
#include "tst_avs_viewer.moc"
