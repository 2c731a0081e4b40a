#include "cutting/viewer_script.h"
#include "message_box_recorder.h"
#include "test_media.h"
#include "viewer/avs_viewer.h"
#include "viewer/mark_slider.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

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

QPushButton *button(AVSViewer &viewer, const char *name)
{
    return viewer.findChild<QPushButton *>(QLatin1String(name));
}

} // namespace

class TestAVSViewer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_source;
    QString m_script;
    QList<QImage> m_frames;
    QStringList m_keyFrames;

    // Empty when the viewer stands on `shown` and displays decoded frame `decoded`.
    QString checkFrame(AVSViewer &viewer, int shown, int decoded = -1) const
    {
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
        for (const int key : TestMedia::keyFrames(m_source))
            m_keyFrames << QString::number(key);
        QCOMPARE(m_keyFrames, (QStringList{"0", "20", "40"}));
        m_script = createViewerScript(m_source, QString());
        QVERIFY(!m_script.isEmpty());
    }

    void showsTheRightPictures()
    {
        AVSViewer viewer(nullptr, m_script, 1.0, true, m_keyFrames);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        viewer.init(0);
        QCOMPARE(finished.size(), 0);
        QVERIFY2(checkFrame(viewer, 0).isEmpty(), qPrintable(checkFrame(viewer, 0)));
        QCOMPARE(viewer.frameCount(), frames);
        QCOMPARE(viewer.findChild<MarkSlider *>("frameHorizontalSlider")->maximum(), frames);
        QCOMPARE(viewer.findChild<QSpinBox *>("jumpToSpinBox")->maximum(), frames);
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

        viewer.findChild<QSpinBox *>("jumpToSpinBox")->setValue(33);
        button(viewer, "jumpToPushButton")->click();
        expect(33);

        auto *slider = viewer.findChild<MarkSlider *>("frameHorizontalSlider");
        slider->setValue(45);
        expect(45);
        // Dragging only updates the label; the frame follows on release.
        slider->setSliderDown(true);
        slider->setSliderPosition(50);
        QCOMPARE(viewer.currentFrame(), 45);
        QCOMPARE(viewer.findChild<QLabel *>("frameNumberLabel")->text(), QStringLiteral("(50)"));
        slider->setSliderDown(false);
        expect(50);
        slider->setValue(59);
        expect(59);
        slider->setValue(7);
        expect(7);

        // No key frame after 45: "Next key" goes to the end mark, which shows the last frame.
        slider->setValue(45);
        button(viewer, "nextKeyPushButton")->click();
        expect(frames, frames - 1);
    }

    void stretchesByTheAspectRatioAndExportsPng()
    {
        AVSViewer viewer(nullptr, m_script, 4.0 / 3.0, true, m_keyFrames);
        viewer.init(12);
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
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("script unreadable")
            << "missing.avs" << QByteArray() << -12 << "Couldn't read content of %1!";
        QTest::newRow("import error")
            << "unknown.avs" << QByteArray("NoSuchFilter(1)\n") << -6 << "Avisynth error: ";
        QTest::newRow("empty script")
            << "empty.avs" << QByteArray("# nothing here\n") << -6 << "Avisynth error: ";
        QTest::newRow("no value") << "void.avs" << QByteArray("SetMTMode(2)\n") << -7
                                  << "Couldn't import: %1\r\nScript seems not to be a valid avisynth script.";
        QTest::newRow("no clip") << "number.avs" << QByteArray("42\n") << -7
                                 << "Couldn't import: %1\r\nScript seems not to be a valid avisynth script.";
    }
    void initFailures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QString path = m_dir.filePath(name);
        if (!content.isEmpty())
            QVERIFY(writeText(path, content));
        AVSViewer viewer(nullptr, path, 1.0, true, m_keyFrames);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        viewer.init(0);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), code);
        const QString last = infos.last().at(0).toString();
        const QString expected = message.contains(QLatin1String("%1")) ? message.arg(path) : message;
        QVERIFY2(last.startsWith(expected), qPrintable(last));
        QCOMPARE(viewer.currentFrame(), -1);

        // The environment stays; a second init only says so.
        viewer.init(0);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(infos.last().at(0).toString(), QStringLiteral("init called on existing environment,.."));
    }

    void ffinfoToggleRebuildsOnTheSameFrame()
    {
        const QString script = m_dir.filePath("ffms.avs");
        QVERIFY(writeText(script, "FFVideoSource(\"" + m_source.toUtf8() + "\")\n"));
        AVSViewer viewer(nullptr, script, 1.0, true, m_keyFrames);
        viewer.init(0);
        auto *box = viewer.findChild<QCheckBox *>("ffinfoCheckBox");
        QVERIFY(box->isEnabled());
        viewer.findChild<MarkSlider *>("frameHorizontalSlider")->setValue(25);
        QVERIFY2(checkFrame(viewer, 25).isEmpty(), qPrintable(checkFrame(viewer, 25)));
        const QImage plain = viewer.image();

        box->setChecked(true);
        QCOMPARE(viewer.currentFrame(), 25);
        QVERIFY(viewer.image() != plain); // the information overlay
        QVERIFY(meanDifference(viewer.image(), m_frames.at(25)) < 20);

        box->setChecked(false);
        QVERIFY2(checkFrame(viewer, 25).isEmpty(), qPrintable(checkFrame(viewer, 25)));

        // The viewer script opens its source with L-SMASH Works: no FFinfo there.
        AVSViewer lsmash(nullptr, m_script, 1.0, true, m_keyFrames);
        lsmash.init(0);
        QVERIFY(!lsmash.findChild<QCheckBox *>("ffinfoCheckBox")->isEnabled());
    }

    void marksAndCommitsCutsOnRealFrames()
    {
        AVSViewer viewer(nullptr, m_script, 1.0, true, m_keyFrames);
        QSignalSpy infos(&viewer, &AVSViewer::sendInfos);
        QSignalSpy cuts(&viewer, &AVSViewer::cuts);
        QSignalSpy finished(&viewer, &AVSViewer::finished);
        viewer.init(0);
        auto *slider = viewer.findChild<MarkSlider *>("frameHorizontalSlider");

        // "Add" without marks adds nothing.
        button(viewer, "addCutPushButton")->click();
        QVERIFY(viewer.cutRows().isEmpty());

        slider->setValue(30);
        button(viewer, "setCutStartPushButton")->click();
        QCOMPARE(infos.last().at(0).toString(), QStringLiteral("set cut-start to: 30"));
        slider->setValue(10);
        button(viewer, "setCutEndPushButton")->click();
        QCOMPARE(QList<int>({slider->markStart(), slider->markEnd()}), QList<int>({10, 30}));
        button(viewer, "addCutPushButton")->click();
        QCOMPARE(viewer.cutRows(), QStringList{"10-30"});
        QCOMPARE(QList<int>({slider->markStart(), slider->markEnd()}), QList<int>({0, frames}));

        slider->setValue(20);
        button(viewer, "setCutStartPushButton")->click();
        QCOMPARE(infos.last().at(0).toString(),
                 QStringLiteral("Ignored 20 since start overlaps with 10-30."));
        QCOMPARE(QList<int>({slider->markStart(), slider->markEnd()}), QList<int>({0, frames}));

        // Touching the listed cut is refused and keeps the marks for adjusting.
        slider->setValue(31);
        button(viewer, "setCutStartPushButton")->click();
        slider->setValue(40);
        button(viewer, "setCutEndPushButton")->click();
        button(viewer, "addCutPushButton")->click();
        QCOMPARE(infos.last().at(0).toString(),
                 QStringLiteral("Ignored 31-40 need more distrance from. (end+1)"));
        QCOMPARE(QList<int>({slider->markStart(), slider->markEnd()}), QList<int>({31, 40}));

        // To the end: the end mark stands on the frame count; the pending start is moved after it.
        slider->setValue(45);
        button(viewer, "nextKeyPushButton")->click();
        QCOMPARE(viewer.currentFrame(), frames);
        button(viewer, "setCutEndPushButton")->click();
        slider->setValue(45);
        button(viewer, "setCutStartPushButton")->click();
        QCOMPARE(QList<int>({slider->markStart(), slider->markEnd()}), QList<int>({45, frames}));
        button(viewer, "addCutPushButton")->click();
        QCOMPARE(viewer.cutRows(), (QStringList{"10-30", "45-60"}));

        button(viewer, "commitPushButton")->click();
        QCOMPARE(cuts.size(), 1);
        QCOMPARE(cuts.at(0).at(0).toStringList(), (QStringList{"10-30", "45-60"}));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
    }
};

QTEST_MAIN(TestAVSViewer)
#include "tst_avs_viewer.moc"
