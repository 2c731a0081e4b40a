/*
 * Tests the viewer window's widgets: AVSViewer's grid layout, object names, texts and tool tips,
 * MarkSlider's marks and painted timeline, ImageLabel's scaling, and the cut list controls wired
 * to the cut model. Further cases drive prepareScript on generated AviSynth scripts and init with
 * no input or with an unusable frame-server library, reading results from the sendInfos, finished
 * and cuts signal spies. Message boxes are observed through MessageBoxRecorder. Files go into
 * temporary folders.
 */
#include "message_box_recorder.h"
#include "viewer/avs_viewer.h"
#include "viewer/cut_list_model.h"
#include "viewer/image_label.h"
#include "viewer/mark_slider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Returns a marker text instead of an empty array when the file cannot be opened, so a comparison
// fails instead of matching an empty result.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestViewerWidgets : public QObject
{
    Q_OBJECT

private slots:
    void formHasItsCellsNamesAndTexts()
    {
        // No input path and no key frames; the boolean turns cut mode on, as the plain viewer
        // later in this file shows by passing false.
        AVSViewer viewer(nullptr, QString(), 1.0, true, {});
        QCOMPARE(viewer.objectName(), QStringLiteral("AVSViewerClass"));
        QCOMPARE(viewer.windowTitle(), QStringLiteral("avsViewer"));

        auto *grid = qobject_cast<QGridLayout *>(viewer.layout());
        QVERIFY(grid);
        QCOMPARE(grid->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(grid->horizontalSpacing(), 4);
        QCOMPARE(grid->verticalSpacing(), 2);
        // Each tuple: object name, row, column, row span and column span in the viewer's grid.
        const QList<std::tuple<QString, int, int, int, int>> cells{{"showLabel", 0, 0, 1, 1},
                                                                   {"cutListWidget", 0, 1, 2, 2},
                                                                   {"frameHorizontalSlider", 1, 0, 1, 1},
                                                                   {"horizontalLayout", 2, 0, 2, 1},
                                                                   {"commitPushButton", 2, 1, 1, 2},
                                                                   {"savePushButton", 3, 1, 1, 1},
                                                                   {"loadPushButton", 3, 2, 1, 1},
                                                                   {"statusLayout", 4, 0, 1, 3}};
        for (const auto &[name, row, column, rowSpan, columnSpan] : cells) {
            // The -1 values stay when no item carries the name, so the comparison fails.
            int r = -1, c = -1, rs = -1, cs = -1;
            for (int i = 0; i < grid->count(); ++i) {
                QLayoutItem *item = grid->itemAt(i);
                // Grid items are widgets or nested layouts; an item with neither gives null and is
                // passed over.
                const QObject *object =
                    item->widget() ? static_cast<QObject *>(item->widget()) : item->layout();
                if (object && object->objectName() == name)
                    grid->getItemPosition(i, &r, &c, &rs, &cs);
            }
            QCOMPARE(QList<int>({r, c, rs, cs}), QList<int>({row, column, rowSpan, columnSpan}));
        }
        QVERIFY(viewer.findChild<ImageLabel *>("showLabel"));
        QCOMPARE(viewer.findChild<ImageLabel *>("showLabel")->text(), QStringLiteral("Video Frame"));
        QCOMPARE(viewer.findChild<MarkSlider *>("frameHorizontalSlider")->orientation(), Qt::Horizontal);

        auto *row = viewer.findChild<QHBoxLayout *>("horizontalLayout");
        QCOMPARE(row->spacing(), 4);
        QStringList order;
        for (int i = 0; i < row->count(); ++i) {
            QLayoutItem *item = row->itemAt(i);
            // Items with neither a widget nor a layout are spacers and are listed as "spacer".
            order << (item->widget()   ? item->widget()->objectName()
                      : item->layout() ? item->layout()->objectName()
                                       : QStringLiteral("spacer"));
        }
        QCOMPARE(order,
                 (QStringList{"spacer", "previousKeyPushButton", "previousPushButton", "positionLayout",
                              "nextPushButton", "nextKeyPushButton", "spacer", "label", "jumpToLineEdit",
                              "jumpToPushButton", "spacer", "verticalLayout", "cutButtonsLayout"}));
        // Picture settings and the status line share the bottom row.
        auto *bottom = viewer.findChild<QHBoxLayout *>("statusLayout");
        QStringList bottomOrder;
        for (int i = 0; i < bottom->count(); ++i)
            bottomOrder << bottom->itemAt(i)->widget()->objectName();
        QCOMPARE(bottomOrder,
                 (QStringList{"statusLabel", "saveImagePushButton", "ffinfoCheckBox", "scanOrderLabel",
                              "scanOrderComboBox", "openPushButton", "keysPushButton"}));
        QCOMPARE(viewer.findChild<QVBoxLayout *>("verticalLayout")->spacing(), 2);

        // Tool tips name the keys.
        const QList<std::tuple<QString, QString, QString>> buttons{
            {"saveImagePushButton", "Save Image", ""},
            {"previousKeyPushButton", "Previous key", "(Shift+Left or Ctrl+Left)"},
            {"previousPushButton", "Previous", "(Left)"},
            {"nextPushButton", "Next", "(Right)"},
            {"nextKeyPushButton", "Next key", "(Shift+Right or Ctrl+Right)"},
            {"jumpToPushButton", "Jump", "(Enter)"},
            {"setCutStartPushButton", "Cut-Start", "(I)"},
            {"setCutEndPushButton", "Cut-End", "(O)"},
            {"addCutPushButton", "Add to Cut-List", "(Enter)"},
            {"removeCutPushButton", "Remove From Cut-List", "(Delete"},
            {"commitPushButton", "Commit Cut-List", ""},
            {"savePushButton", "Save", ""},
            {"loadPushButton", "Load", ""},
            {"keysPushButton", "Keys", "(F1)"}};
        // The keys column is text the tool tip must contain; an empty string matches any tool tip.
        for (const auto &[name, text, keys] : buttons) {
            auto *button = viewer.findChild<QPushButton *>(name);
            QVERIFY2(button, qPrintable(name));
            QCOMPARE(button->text(), text);
            QVERIFY2(button->toolTip().contains(keys), qPrintable(name + ": " + button->toolTip()));
        }
        // Every control explains itself.
        for (QWidget *control : viewer.findChildren<QWidget *>()) {
            // findChildren searches the whole tree, so only direct children of the viewer are
            // checked, and Qt's internal qt_ objects are skipped.
            if (control->objectName().startsWith(QLatin1String("qt_")) || !control->parentWidget() ||
                control->parentWidget() != &viewer)
                continue;
            QVERIFY2(!control->toolTip().trimmed().isEmpty(), qPrintable(control->objectName()));
        }
        QVERIFY(viewer.findChild<QPushButton *>("previousPushButton")->autoRepeat());
        QVERIFY(viewer.findChild<QPushButton *>("nextPushButton")->autoRepeat());
        QCOMPARE(viewer.findChild<QLabel *>("frameNumberLabel")->text(), QStringLiteral("#"));
        QCOMPARE(viewer.findChild<QLabel *>("scanOrderLabel")->text(), QStringLiteral("Scan order:"));
        QCOMPARE(viewer.findChild<QLabel *>("label")->text(), QStringLiteral("Jump to:"));
        auto *ffinfo = viewer.findChild<QCheckBox *>("ffinfoCheckBox");
        QCOMPARE(ffinfo->text(), QStringLiteral("FFInfo"));
        QVERIFY(!ffinfo->isChecked());

        auto *scanOrder = viewer.findChild<QComboBox *>("scanOrderComboBox");
        QCOMPARE(scanOrder->count(), 3);
        QCOMPARE(QStringList({scanOrder->itemText(0), scanOrder->itemText(1), scanOrder->itemText(2)}),
                 (QStringList{"auto", "bff", "tff"}));
        QCOMPARE(scanOrder->currentText(), QStringLiteral("auto"));
        // Choosing a scan order emits setInterlacedMode with the item's text, once per index
        // change.
        QSignalSpy modes(&viewer, &AVSViewer::setInterlacedMode);
        scanOrder->setCurrentIndex(1);
        scanOrder->setCurrentIndex(0);
        QCOMPARE(modes.size(), 2);
        QCOMPARE(modes.at(0).at(0).toString(), QStringLiteral("bff"));
        QCOMPARE(modes.at(1).at(0).toString(), QStringLiteral("auto"));
    }

    void keyButtonsGoWithoutKeyFrames()
    {
        // Key frames {0, 25} make the viewer create the key-frame buttons.
        AVSViewer withKeys(nullptr, QStringLiteral("/nowhere/movie.avs"), 1.0, true, {0, 25});
        QVERIFY(withKeys.findChild<QPushButton *>("previousKeyPushButton"));
        QVERIFY(withKeys.findChild<QPushButton *>("nextKeyPushButton"));
        // The waiting text names the input path.
        QCOMPARE(withKeys.findChild<ImageLabel *>("showLabel")->text(),
                 QStringLiteral("Preparing environment for /nowhere/movie.avs"));

        // The navigation buttons show their icons, in squares, and keep their tool tips.
        for (const char *name :
             {"previousKeyPushButton", "previousPushButton", "nextPushButton", "nextKeyPushButton"}) {
            auto *navigation = withKeys.findChild<QPushButton *>(QLatin1String(name));
            QVERIFY2(!navigation->icon().isNull(), name);
            QVERIFY(navigation->text().isEmpty());
            QVERIFY(!navigation->toolTip().isEmpty());
            // Equal minimum and maximum sizes fix the button's size; equal width and height make
            // it square.
            QCOMPARE(navigation->minimumSize(), navigation->maximumSize());
            QCOMPARE(navigation->width(), navigation->height());
        }

        // With an empty key-frame list the key buttons are not created at all, while the plain
        // step buttons remain.
        AVSViewer withoutKeys(nullptr, QStringLiteral("/nowhere/movie.avs"), 1.0, true, {});
        QVERIFY(!withoutKeys.findChild<QPushButton *>("previousKeyPushButton"));
        QVERIFY(!withoutKeys.findChild<QPushButton *>("nextKeyPushButton"));
        QVERIFY(withoutKeys.findChild<QPushButton *>("previousPushButton"));
        QVERIFY(withoutKeys.findChild<QPushButton *>("nextPushButton"));
    }

    void cutViewFitsSmallScreens()
    {
        // The desktop's usual font at 96 dpi; the offscreen platform would pick a larger one.
        const QFont applicationFont = QApplication::font();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12);
        QApplication::setFont(font);
        // Restores the application font when the function returns, also when a check fails early.
        const auto restoreFont = qScopeGuard([&applicationFont] { QApplication::setFont(applicationFont); });

        // A long path in the waiting text and a long film must not widen the view either.
        AVSViewer viewer(nullptr, QStringLiteral("/a/rather/long/folder/name/for/a/film/movie.avs"), 1.0,
                         true, {0, 25});
        // Wide but plausible texts for the frame number and time labels, which must not widen the
        // view.
        viewer.findChild<QLabel *>("frameNumberLabel")->setText(QStringLiteral("(99999)"));
        viewer.findChild<QLabel *>("timeLabel")->setText(QStringLiteral("01:00:00.000\nof 01:00:00.000"));
        // The minimum width has to fit a 1024-pixel screen.
        QVERIFY2(viewer.minimumSizeHint().width() <= 1024,
                 qPrintable(QString::number(viewer.minimumSizeHint().width())));
        viewer.resize(viewer.minimumSizeHint());
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));

        // Squeezed, every text still fits its button and no two controls overlap.
        const QList<QWidget *> controls = viewer.findChildren<QWidget *>();
        QList<QRect> placed;
        for (QWidget *control : controls) {
            // Only visible direct children of the viewer take part.
            if (control->parentWidget() != &viewer || !control->isVisible())
                continue;
            if (auto *button = qobject_cast<QPushButton *>(control)) {
                const int text = button->fontMetrics().horizontalAdvance(button->text());
                // The text's advance must be strictly less than the button's width.
                QVERIFY2(text < button->width(), qPrintable(button->objectName()));
            }
            // Each control is compared against every one placed before it, so any overlapping pair
            // fails.
            for (const QRect &other : qAsConst(placed))
                QVERIFY2(!other.intersects(control->geometry()), qPrintable(control->objectName()));
            placed << control->geometry();
        }
    }

    void marks_data()
    {
        // With a maximum of 1000, setting a mark past the other swaps them, and a frame outside 0
        // to 1000 is ignored.
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("newStart");
        QTest::addColumn<int>("newEnd");
        // Start 300 lies beyond end 200, so the marks become 200 and 300.
        QTest::newRow("start beyond end swaps") << 100 << 200 << "start" << 300 << 200 << 300;
        QTest::newRow("end before start swaps") << 100 << 200 << "end" << 50 << 50 << 100;
        QTest::newRow("start inside") << 100 << 200 << "start" << 150 << 150 << 200;
        QTest::newRow("end inside") << 100 << 200 << "end" << 150 << 100 << 150;
        // 1001 is above the maximum, so the marks stay as they were.
        QTest::newRow("above maximum ignored") << 100 << 200 << "end" << 1001 << 100 << 200;
        QTest::newRow("below minimum ignored") << 100 << 200 << "start" << -1 << 100 << 200;
    }
    void marks()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, call);
        QFETCH(int, frame);
        QFETCH(int, newStart);
        QFETCH(int, newEnd);
        MarkSlider slider;
        slider.setMaximum(1000);
        slider.resetMarks();
        slider.setMarkStart(start);
        slider.setMarkEnd(end);
        // Confirms the starting marks took before the call under test.
        QCOMPARE(QList<int>({slider.markStart(), slider.markEnd()}), QList<int>({start, end}));
        if (call == QLatin1String("start"))
            slider.setMarkStart(frame);
        else
            slider.setMarkEnd(frame);
        QCOMPARE(QList<int>({slider.markStart(), slider.markEnd()}), QList<int>({newStart, newEnd}));
    }

    void markRangeIsPaintedOnlyWhenPending()
    {
        MarkSlider slider;
        slider.setOrientation(Qt::Horizontal);
        slider.resize(1000, 20);
        // Before setMaximum both marks are 0 and there is no range to paint.
        QVERIFY(slider.markRect().isNull()); // marks 0 and 0
        slider.setMaximum(1000);
        slider.resetMarks();
        QVERIFY(slider.markRect().isNull());
        QVERIFY(!slider.hasMarkStart() && !slider.hasMarkEnd());
        // Grabbed before any mark, as the reference for the colour checks.
        const QImage unmarked = slider.grab().toImage();
        slider.setMarkStart(300);
        QVERIFY(slider.hasMarkStart() && !slider.hasMarkEnd());
        slider.setMarkEnd(500);
        QVERIFY(slider.hasMarkEnd());
        // The rectangle runs from the pixel of the start mark to that of the end mark, rows 1 to
        // 17 of the 20-pixel-high slider.
        QCOMPARE(slider.markRect(), QRect(QPoint(slider.pixelOf(300), 1), QPoint(slider.pixelOf(500), 17)));
        // The pending range is tinted; the rest of the groove is not.
        const QImage marked = slider.grab().toImage();
        // Frame 400 lies between the marks and is tinted; frame 700 lies outside and matches the
        // unmarked grab.
        QVERIFY(marked.pixelColor(slider.pixelOf(400), 10) != unmarked.pixelColor(slider.pixelOf(400), 10));
        QCOMPARE(marked.pixelColor(slider.pixelOf(700), 10), unmarked.pixelColor(slider.pixelOf(700), 10));
        slider.resetMarks();
        QVERIFY(slider.markRect().isNull());
        QVERIFY(!slider.hasMarkStart() && !slider.hasMarkEnd());

        // A mark set beyond the other one swaps them; both count as set.
        slider.setMarkEnd(200);
        slider.setMarkStart(300);
        // End 200 was set first, so a start of 300 lies beyond it and the two swap.
        QCOMPARE(QList<int>({slider.markStart(), slider.markEnd()}), QList<int>({200, 300}));
        QVERIFY(slider.hasMarkStart() && slider.hasMarkEnd());
    }

    // Marks, cuts and key frames sit where the handle stands on their frame; a click jumps there.
    void timelineLinesUpWithTheHandleAndJumpsWhereClicked()
    {
        MarkSlider slider;
        slider.setOrientation(Qt::Horizontal);
        slider.setMaximum(1499);
        slider.setPageStep(25);
        slider.resize(700, 24);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        for (const int frame : {0, 377, 1499}) {
            slider.setValue(frame);
            // A style option describing the slider at this frame, to ask the style where it would
            // draw the handle.
            QStyleOptionSlider current;
            current.initFrom(&slider);
            current.minimum = slider.minimum();
            current.maximum = slider.maximum();
            current.sliderPosition = frame;
            current.sliderValue = frame;
            current.orientation = Qt::Horizontal;
            const QRect handle =
                slider.style()->subControlRect(QStyle::CC_Slider, &current, QStyle::SC_SliderHandle, &slider);
            // pixelOf must agree with the handle's centre to within one pixel.
            QVERIFY2(qAbs(handle.center().x() - slider.pixelOf(frame)) <= 1,
                     qPrintable(QStringLiteral("%1: handle %2, pixel %3")
                                    .arg(frame)
                                    .arg(handle.center().x())
                                    .arg(slider.pixelOf(frame))));
        }

        slider.setValue(0);
        QSignalSpy values(&slider, &QSlider::valueChanged);
        // A click at the pixel of frame 1000 must set the value to within 3 frames of it.
        QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider.pixelOf(1000), 12));
        QVERIFY2(qAbs(slider.value() - 1000) <= 3, qPrintable(QString::number(slider.value())));
        QCOMPARE(values.size(), 1); // straight there, no page steps on the way

        // Listed cuts are drawn in green along the groove, key frames as ticks.
        const QImage bare = slider.grab().toImage();
        slider.setCuts({{100, 300}});
        slider.setKeyFrames({900});
        const QImage drawn = slider.grab().toImage();
        // The groove's row, halfway down the slider.
        const int middle = slider.height() / 2;
        const QColor cut = drawn.pixelColor(slider.pixelOf(200), middle);
        // Inside the cut the pixel is green by a margin of more than 40 over red.
        QVERIFY2(cut.green() > cut.red() + 40, qPrintable(cut.name()));
        QCOMPARE(drawn.pixelColor(slider.pixelOf(500), middle), bare.pixelColor(slider.pixelOf(500), middle));
        // A pixel near the bottom edge at the key frame changes, where the tick is drawn.
        QVERIFY(drawn.pixelColor(slider.pixelOf(900), slider.height() - 2) !=
                bare.pixelColor(slider.pixelOf(900), slider.height() - 2));
    }

    void imageLabelFitsAndCentres_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("label");
        QTest::addColumn<QRect>("painted");
        // 1920×1080 into 960×720: width limits the scale to 0.5, giving 960×540, centred at y =
        // (720 − 540) / 2 = 90.
        QTest::newRow("wide frame, tall label")
            << QSize(1920, 1080) << QSize(960, 720) << QRect(0, 90, 960, 540);
        // 320×240 into 1000×600: height limits the scale to 2.5, giving 800×600, centred at x =
        // (1000 − 800) / 2 = 100.
        QTest::newRow("small frame grows") << QSize(320, 240) << QSize(1000, 600) << QRect(100, 0, 800, 600);
        // Both are 4:3, so the picture fills the label exactly.
        QTest::newRow("equal ratios fit the height")
            << QSize(1600, 1200) << QSize(800, 600) << QRect(0, 0, 800, 600);
    }
    void imageLabelFitsAndCentres()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, label);
        QFETCH(QRect, painted);
        ImageLabel imageLabel;
        imageLabel.resize(label);
        QPixmap pixmap(picture);
        pixmap.fill(Qt::red);
        imageLabel.setImage(pixmap);
        const QImage shown = imageLabel.grab().toImage();
        // paintedAt gives the top-left corner; with the scaled pixmap's size it forms the painted
        // rectangle.
        QCOMPARE(QRect(imageLabel.paintedAt(), imageLabel.scaledPixmap().size()), painted);
        QCOMPARE(shown.pixelColor(painted.center()), QColor(Qt::red));
        // Where a band lies above the picture, the pixel just above it is not the picture's
        // colour.
        if (painted.top() > 0)
            QVERIFY(shown.pixelColor(painted.left(), painted.top() - 1) != QColor(Qt::red));
    }

    void cutListControlsWithoutFrames()
    {
        QTemporaryDir dir;
        const QString input = dir.filePath("movie.avs");
        // One key frame and no clip loaded.
        AVSViewer viewer(nullptr, input, 1.0, true, {0});
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        QSignalSpy cuts(&viewer, &AVSViewer::cuts);

        // Before any clip the viewer counts 100 frames: three digits. Without a rate, no times.
        QFile file(dir.filePath("in.cut"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Ranges written out of order; the list and model show them sorted by start.
        file.write("30#40\n10#20\n50#60");
        file.close();
        viewer.loadCutList(file.fileName());
        auto *list = viewer.findChild<QListWidget *>("cutListWidget");
        QCOMPARE(list->count(), 3);
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 20}, {30, 40}, {50, 60}}));
        // The list item shows the last frame inclusively: {30, 40} is frames 30 to 39, ten frames.
        QCOMPARE(list->item(1)->text(), QStringLiteral("frames 30\u201339 (10 frames)"));

        // Removing the current row takes out {30, 40}.
        list->setCurrentRow(1);
        viewer.findChild<QPushButton *>("removeCutPushButton")->click();
        QCOMPARE(viewer.cutModel().cuts(), (FrameRanges{{10, 20}, {50, 60}}));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QStringLiteral("frames 50\u201359 (10 frames)"));

        viewer.saveCutList(dir.filePath("out"));
        // Padded to three digits, matching the 100-frame count the viewer assumes before any clip.
        QCOMPARE(readBytes(dir.filePath("out.cut")), QByteArray("010#020\n050#060"));
        QCOMPARE(infos.last().at(0).toString(),
                 QStringLiteral("Saved list to: %1").arg(dir.filePath("out.cut")));

        // Committing emits cuts with the list, then finished with Committed.
        viewer.findChild<QPushButton *>("commitPushButton")->click();
        QCOMPARE(cuts.size(), 1);
        QCOMPARE(cuts.at(0).at(0).value<FrameRanges>(), (FrameRanges{{10, 20}, {50, 60}}));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).value<ViewerEnd>(), ViewerEnd::Committed);
    }

    void committingAnEmptyListShowsTheInfoBox()
    {
        // Cut mode on, with an empty cut list.
        AVSViewer viewer(nullptr, QStringLiteral("/nowhere/movie.avs"), 1.0, true, {0});
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        QSignalSpy cuts(&viewer, &AVSViewer::cuts);
        MessageBoxRecorder boxes;
        viewer.findChild<QPushButton *>("commitPushButton")->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.messages().at(0).kind, MessageBoxes::Kind::Information);
        QCOMPARE(boxes.messages().at(0).parent, &viewer);
        QCOMPARE(boxes.messages().at(0).title, QStringLiteral("Info"));
        // In cut mode an empty list only shows this box; neither cuts nor finished is emitted.
        QCOMPARE(boxes.messages().at(0).text, QStringLiteral("Your cut list is empty!"));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(cuts.size(), 0);

        // Without cut mode the viewer just ends.
        AVSViewer plain(nullptr, QStringLiteral("/nowhere/movie.avs"), 1.0, false, {0});
        QSignalSpy plainFinished(&plain, &AVSViewer::finished);
        plain.findChild<QPushButton *>("commitPushButton")->click();
        // With cut mode off the commit button ends the viewer, with no list to check.
        QCOMPARE(plainFinished.size(), 1);
    }

    void prepareScript_data()
    {
        // Columns: script content, FFInfo box state before the call, expected enabled state of the
        // box, expected apply flag, and the expected temporary script (empty when none may be
        // written).
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("applyFFInfo");
        QTest::addColumn<QString>("temporary");
        const QString plugin = QStringLiteral("LoadPlugin(\"/opt/ffms/ffms2.dll\")\n");
        const QString source = QStringLiteral("FFVideoSource(\"a.mkv\")\n");
        const QString import = QStringLiteral("Import(\"/opt/ffms/FFMS2.avsi\")");
        // The script already calls FFInfo, so no temporary script is needed.
        QTest::newRow("has FFInfo") << source + "FFInfo()\n" << true << true << false << QString();
        // With the box unchecked the script is used as it stands.
        QTest::newRow("unchecked") << plugin + source << false << true << false << QString();
        // The temporary script keeps the LoadPlugin line and source, imports FFMS2.avsi from the
        // plugin's folder, then calls FFInfo; the trailing newline goes.
        QTest::newRow("plugin import added") << plugin + source << true << true << false
                                             << plugin + "FFVideoSource(\"a.mkv\")\n" + import + "\nFFInfo()";
        // An existing Import means no temporary script, and apply comes back true.
        QTest::newRow("already imported")
            << plugin + import + "\n" + source << true << true << true << QString();
        // Without a LoadPlugin line, too, no temporary script is written and apply is true.
        QTest::newRow("no plugin line") << source << true << true << true << QString();
        // A script calling distributor() gets SetMTMode(5) and FFInfo before distributor(), loses
        // the Trim line and ends with return last.
        QTest::newRow("distributor") << plugin + source + "distributor()\nTrim(0, 10)\n"
                                     << true << true << false
                                     << plugin + "FFVideoSource(\"a.mkv\")\n" + import +
                                            "\nSetMTMode(5)\nFFInfo()\ndistributor()\nreturn last";
        // A script without an FFMS2 source leaves the box unchecked and disabled.
        QTest::newRow("no FFMS2 source") << QStringLiteral("LoadPlugin(\"/x/libLSMASHSource.so\")\n"
                                                           "LWLibavVideoSource(\"a.mkv\")")
                                         << false << false << false << QString();
    }
    void prepareScript()
    {
        QFETCH(QString, content);
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(bool, applyFFInfo);
        QFETCH(QString, temporary);
        QTemporaryDir dir;
        const QString path = dir.filePath("clip.avs");
        const QString temporaryPath = dir.filePath("clip_tmp.avs");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
        file.close();

        AVSViewer viewer(nullptr, path, 1.0, true, {0});
        auto *box = viewer.findChild<QCheckBox *>("ffinfoCheckBox");
        {
            // Blocking the box's signals lets the test set it without its own handler reacting;
            // only prepareScript reads it.
            const QSignalBlocker blocker(box);
            box->setChecked(checked);
        }
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        QString scriptPath = path;
        bool apply = false;
        // prepareScript may point scriptPath at the temporary script and sets apply.
        QVERIFY(viewer.prepareScript(scriptPath, apply));
        QCOMPARE(box->isEnabled(), enabled);
        QCOMPARE(apply, applyFFInfo);
        if (temporary.isEmpty()) {
            QCOMPARE(scriptPath, path);
            QVERIFY(!QFile::exists(temporaryPath));
            QCOMPARE(infos.last().at(0).toString(), QStringLiteral("No need for temporal avs file,.."));
            return;
        }
        // The temporary script sits beside the input, named after it with "_tmp".
        QCOMPARE(scriptPath, temporaryPath);
        QCOMPARE(readBytes(temporaryPath), temporary.toUtf8());
        QCOMPARE(infos.last().at(0).toString(),
                 QStringLiteral("Saved temp avs file to %1").arg(temporaryPath));

        // Unchecked again: the temporary script goes.
        {
            const QSignalBlocker blocker(box);
            box->setChecked(false);
        }
        scriptPath = path;
        // Called again with the box unchecked, prepareScript goes back to the input and deletes
        // the earlier temporary script.
        QVERIFY(viewer.prepareScript(scriptPath, apply));
        QCOMPARE(scriptPath, path);
        QVERIFY(!QFile::exists(temporaryPath));
    }

    void initWithoutInputEndsWithNoInput()
    {
        AVSViewer viewer(nullptr, QString(), 1.0, true, {});
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        // With no input, init ends at once with NoInput.
        viewer.init(0);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).value<ViewerEnd>(), ViewerEnd::NoInput);
        QCOMPARE(infos.last().at(0).toString(), QStringLiteral("Current input is empty,.."));
    }

    void initWithoutLibraryEndsWithLibraryNotLoaded()
    {
        QTemporaryDir dir;
        AVSViewer viewer(nullptr, dir.filePath("movie.avs"), 1.0, true, {});
        // Points at a library file that does not exist in the empty temporary folder.
        viewer.setFrameServerLibrary(dir.filePath("libavisynth.so"));
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        viewer.init(0);
        QTRY_COMPARE(finished.size(), 1); // the library is loaded on the decoding thread
        QCOMPARE(finished.at(0).at(0).value<ViewerEnd>(), ViewerEnd::LibraryNotLoaded);
        const QString message = infos.last().at(0).toString();
        // The message names the library and includes its full path.
        QVERIFY2(message.startsWith(QStringLiteral("Could not load libavisynth.so! ")), qPrintable(message));
        QVERIFY2(message.contains(dir.filePath("libavisynth.so")), qPrintable(message));
    }

    void initOnALibraryThatIsNoFrameServerEndsWithNoEnvironment()
    {
        AVSViewer viewer(nullptr, QStringLiteral("/nowhere/movie.avs"), 1.0, true, {});
        // A library that loads but, as the expected outcome shows, yields no script environment.
        viewer.setFrameServerLibrary(QStringLiteral("libm.so.6"));
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        viewer.init(0);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).value<ViewerEnd>(), ViewerEnd::NoEnvironment);
        QCOMPARE(infos.last().at(0).toString(), QStringLiteral("Could not create IScriptenvironment,..."));
    }
};

// The widget tests need a full QApplication, unlike the other two test programs.
QTEST_MAIN(TestViewerWidgets)
#include "tst_viewer_widgets.moc"
