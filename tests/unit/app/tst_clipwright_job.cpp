// The window's job sequence on real tools: opening, the cut view, and how each stage's
// failure ends the job.
#include "app/clipwright.h"
#include "clipwright_driver.h"
#include "message_box_recorder.h"
#include "runners/tool_locator.h"
#include "test_media.h"
#include "viewer/avs_viewer.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Puts PATH back when a test ends, however it ends.
class PathOverride
{
public:
    explicit PathOverride(const QString &path) : m_saved(qgetenv("PATH"))
    {
        qputenv("PATH", path.toLocal8Bit());
    }
    ~PathOverride() { qputenv("PATH", m_saved); }
    PathOverride(const PathOverride &) = delete;
    PathOverride &operator=(const PathOverride &) = delete;

private:
    QByteArray m_saved;
};

const QStringList s_tools{QStringLiteral("mkvinfo"), QStringLiteral("mkvmerge"), QStringLiteral("mkvextract"),
                          QStringLiteral("mediainfo"), QStringLiteral("x264")};

} // namespace

class TestClipwrightJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opening();
    void variableFrameRate();
    void refusedInput_data();
    void refusedInput();
    void emptyCutList();
    void imageSubtitlesLeftOut();
    void failingTool_data();
    void failingTool();

private:
    // A folder whose tools are the real ones, except tool, which gets script as its body
    // ("" leaves it out). "$REAL" in the script is the real tool.
    QString toolFolder(const QString &name, const QString &tool, const QString &script);

    QTemporaryDir m_dir;
    QString m_source;
    QString m_subtitled;
    QHash<QString, QString> m_realTools;
};

void TestClipwrightJob::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(ToolLocator::frameServerLibrary()), "the frame server is built with the program");
    for (const QString &tool : s_tools) {
        const QString path = QStandardPaths::findExecutable(tool);
        QVERIFY2(!path.isEmpty(), qPrintable(tool));
        m_realTools.insert(tool, path);
    }
    TestMedia::SourceOptions options;
    options.frames = 64;
    options.gop = 16;
    options.sceneCut = false;
    m_source = m_dir.filePath(QStringLiteral("source.mkv"));
    QVERIFY(TestMedia::makeSource(m_source, options));

    const QString srt = m_dir.filePath(QStringLiteral("cues.srt"));
    QVERIFY(TestMedia::writeSubtitleFile(
        srt, {{0.5, 1.5, QStringLiteral("one")}, {1.8, 2.4, QStringLiteral("two")}}));
    m_subtitled = m_dir.filePath(QStringLiteral("subtitled.mkv"));
    QVERIFY(TestMedia::makeSubtitleSource(m_subtitled, {{srt, QStringLiteral("en"), QString(), true, false}},
                                          options));
}

QString TestClipwrightJob::toolFolder(const QString &name, const QString &tool, const QString &script)
{
    const QString folder = m_dir.filePath(QStringLiteral("tools-") + name);
    QDir().mkpath(folder);
    for (const QString &each : s_tools) {
        const QString link = folder + QLatin1Char('/') + each;
        QFile::remove(link);
        if (each != tool) {
            QFile::link(m_realTools.value(each), link);
            continue;
        }
        if (script.isEmpty())
            continue;
        QFile file(link);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(
            QStringLiteral("#!/bin/sh\nREAL='%1'\n%2\n").arg(m_realTools.value(each), script).toUtf8());
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    return folder;
}

void TestClipwrightJob::opening()
{
    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(m_source), qPrintable(driver.log()));
    QVERIFY(driver.viewer()->isVisibleTo(&window));
    QCOMPARE(driver.viewer()->frameCount(), 64);
    QCOMPARE(driver.viewer()->image().size(), QSize(320, 240));
    QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("source.avs"))));
    const QString log = driver.log();
    QVERIFY(log.contains(QLatin1String(" frame count: 64")));
    QVERIFY(log.contains(QLatin1String(" video stream key frame count: 4, average distance: 16")));
    QVERIFY(log.contains(QLatin1String(" video stream frame rate: 25")));
    QVERIFY(!log.contains(QLatin1String("time code")));

    QVERIFY2(driver.commitCuts({{5, 40}}, m_dir.filePath(QStringLiteral("opening.cut"))),
             qPrintable(driver.log()));
    QCOMPARE(driver.cutList(), QStringList{QStringLiteral("05-40")});
    QCOMPARE(driver.audioCuts(), QStringList{QStringLiteral("00:00:00.200-00:00:01.600")});
    QVERIFY(!driver.mkvVideoParts().isEmpty());
    QCOMPARE(boxes.count(), 0);

    // "Next" without both choices stays on the output page.
    driver.chooseOutput(m_dir.filePath(QStringLiteral("out.mkv")), QString());
    driver.next();
    QCOMPARE(driver.page(), 2);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.messages().first().title, QStringLiteral("Notice"));
}

void TestClipwrightJob::variableFrameRate()
{
    // A raw stream muxed with its own time stamps: 25 frames at 40 ms, then 25 at 80 ms.
    TestMedia::SourceOptions options;
    options.frames = 50;
    options.gop = 25;
    options.audio = false;
    options.sceneCut = false;
    options.remux = false;
    const QString made = m_dir.filePath(QStringLiteral("cfr.mkv"));
    QVERIFY(TestMedia::makeSource(made, options));
    const QString raw = m_dir.filePath(QStringLiteral("vfr.264"));
    QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", made, "-c", "copy", "-bsf:v",
                                                      "h264_mp4toannexb", "-f", "h264", raw}));
    QByteArray stamps = "# timestamp format v2\n";
    for (int i = 0; i < 50; ++i)
        stamps += QByteArray::number(i < 25 ? i * 40 : 1000 + (i - 25) * 80) + '\n';
    const QString stampFile = m_dir.filePath(QStringLiteral("stamps.txt"));
    QFile file(stampFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stamps);
    file.close();
    const QString source = m_dir.filePath(QStringLiteral("vfr.mkv"));
    QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                           {"-q", "-o", source, "--timestamps", "0:" + stampFile, raw}));

    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(source), qPrintable(driver.log()));
    QVERIFY(driver.vfr());
    const QString timecodes = driver.timecodeFile();
    QCOMPARE(timecodes, QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("vfr.txt_timecode"))));
    const QString log = driver.log();
    QVERIFY(log.indexOf(QLatin1String("Mkv time code extractor call: ")) >= 0);
    QVERIFY(log.indexOf(QLatin1String(" time code file was extracted to: ")) >= 0);

    const QByteArray extracted = [&timecodes] {
        QFile f(timecodes);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(extracted.startsWith("# timestamp format v2\n0\n40\n"));

    QVERIFY2(driver.commitCuts({{10, 30}}, m_dir.filePath(QStringLiteral("vfr.cut"))),
             qPrintable(driver.log()));
    // One line per piece between line ends, the empty one after the last line end included.
    QCOMPARE(driver.log().count(QLatin1String("Looking at: ")), extracted.count('\n') + 1);
    QVERIFY(driver.log().contains(QLatin1String("Successfully cut and saved timecodes, to: ") + timecodes));
    const QByteArray rewritten = [&timecodes] {
        QFile f(timecodes);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(rewritten.startsWith("\xEF\xBB\xBF# timestamp format v2\r\n0\r\n40\r\n"));
    QCOMPARE(boxes.count(), 0);
    QFile::remove(timecodes);
}

void TestClipwrightJob::refusedInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    QTest::newRow("upper-case ending") << "source.MKV"
                                       << "Input needs to be a .mkv file!";
    QTest::newRow("other ending") << "source.avi"
                                  << "Input needs to be a .mkv file!";
    QTest::newRow("cancelled dialog") << ""
                                      << "Input needs to be a .mkv file!";
    QTest::newRow("no video, no key frames") << "audio.mkv"
                                             << "No keyframes found in %1!";
    QTest::newRow("no Matroska file") << "text.mkv"
                                      << "No keyframes found in %1!";
}

void TestClipwrightJob::refusedInput()
{
    QFETCH(QString, input);
    QFETCH(QString, message);
    const QString audio = m_dir.filePath(QStringLiteral("audio.mkv"));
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
    const QString path = input.isEmpty() ? input : QDir::toNativeSeparators(m_dir.filePath(input));

    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY(!driver.open(path, 60000));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.messages().first().title, QStringLiteral("Error"));
    QCOMPARE(boxes.messages().first().text, message.arg(path));
    QCOMPARE(driver.page(), 0);
    QVERIFY(window.isEnabled());
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("audio.avs"))));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("text.avs"))));
}

void TestClipwrightJob::emptyCutList()
{
    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(m_source), qPrintable(driver.log()));
    // The viewer keeps an empty list to itself.
    driver.viewer()->findChild<QPushButton *>(QStringLiteral("commitPushButton"))->click();
    QCOMPARE(driver.page(), 1);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.messages().first().text, QStringLiteral("Your cut list is empty!"));
    // A viewer that ends without a list ends the job.
    QMetaObject::invokeMethod(driver.viewer(), "finished", Q_ARG(int, 0));
    QCOMPARE(driver.page(), 0);
    QVERIFY(driver.log().endsWith(QLatin1String("Resetting since cut-list is empty,..")) ||
            driver.log().contains(QLatin1String("Resetting since cut-list is empty,..\nDeleting ")));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("source.avs"))));
}

void TestClipwrightJob::imageSubtitlesLeftOut()
{
    const QString jobFolder = m_dir.filePath(QStringLiteral("image-subtitles"));
    QVERIFY(QDir().mkpath(jobFolder + QStringLiteral("/temp")));
    const QString output = jobFolder + QStringLiteral("/out.mkv");

    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    QVERIFY2(driver.open(m_subtitled), qPrintable(driver.log()));
    // As if the source held image subtitles beside its text track.
    SubtitleTrack pgs;
    pgs.trackId = 7;
    pgs.codecId = QStringLiteral("S_HDMV/PGS");
    window.subtitleTrack(pgs);
    SubtitleTrack vobsub = pgs;
    vobsub.trackId = 8;
    vobsub.codecId = QStringLiteral("S_VOBSUB");
    window.subtitleTrack(vobsub);
    QVERIFY(driver.commitCuts({{5, 40}}, jobFolder + QStringLiteral("/cuts.cut")));
    driver.chooseOutput(output, jobFolder + QStringLiteral("/temp"));
    driver.next();
    QVERIFY(driver.waitForEnd());

    const QString log = driver.log();
    QCOMPARE(log.count(QLatin1String("cannot be cut by time")), 1);
    QVERIFY2(log.contains(
                 QLatin1String(" subtitle tracks that cannot be cut by time are left out: 7 (S_HDMV/PGS), "
                               "8 (S_VOBSUB)")),
             qPrintable(log));
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.messages().first().title, QStringLiteral("Finished!"));
    // The text track is cut and muxed; the image tracks are not asked of mkvextract.
    QCOMPARE(TestMedia::subtitleTracks(output).size(), 1);
    const QStringList calls =
        log.split(QLatin1Char('\n')).filter(QStringLiteral("Mkv subtitle extractor call: "));
    QCOMPARE(calls.size(), 1);
    QVERIFY2(!calls.first().contains(QLatin1String(" 7:")) && !calls.first().contains(QLatin1String(" 8:")),
             qPrintable(calls.first()));
    QCOMPARE(QDir(jobFolder + QStringLiteral("/temp")).entryList(QDir::Files), QStringList());
}

void TestClipwrightJob::failingTool_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("subtitles");
    QTest::addColumn<QString>("reached");
    QTest::addColumn<QString>("line");

    const QString crash = QStringLiteral("kill -SEGV $$");
    QTest::newRow("mediainfo missing") << "mediainfo"
                                       << "" << false << "mediainfo could not be started"
                                       << "Resetting since mediaingo analyzer crashed,..";
    QTest::newRow("mkvmerge missing") << "mkvmerge"
                                      << "" << false << "Video split call: "
                                      << "Resetting since mkv split caller crashed,..";
    QTest::newRow("mkvextract crashes") << "mkvextract" << crash << false << "Mkv extractor call: "
                                        << "Resetting since mkv extractor crashed,..";
    QTest::newRow("x264 crashes") << "x264" << crash << false << "encoding next file,..."
                                  << "Resetting since x264 crashed,..";
    QTest::newRow("x264 stops early")
        << "x264"
        << "echo 'avs [error]: simulated failure' >&2; exit 0" << false << "simulated failure"
        << "Resetting since x264 crashed,..";
    QTest::newRow("audio cut fails")
        << "mkvmerge"
        << "if /bin/grep -q -- '--no-video' \"${1#@}\"; then exit 2; fi; exec \"$REAL\" \"$@\"" << false
        << "Calling audio cutter,.."
        << "Resetting since mkv split caller crashed,..";
    QTest::newRow("subtitle extraction crashes")
        << "mkvextract"
        << "case \"$*\" in *_track*) kill -SEGV $$;; esac; exec \"$REAL\" \"$@\"" << true
        << "Mkv subtitle extractor call: "
        << "Resetting since subtitle extraction crashed,..";
    // The mux writes its whole output and then fails: nothing may stay in the output path.
    QTest::newRow("mux fails after writing") << "mkvmerge"
                                             << "\"$REAL\" \"$@\"; if /bin/grep -q fix-bitstream \"${1#@}\"; "
                                                "then echo 'Error: simulated'; exit 2; fi"
                                             << false << "removed the incomplete output"
                                             << "Resetting since mkv merger crashed,..";
}

void TestClipwrightJob::failingTool()
{
    QFETCH(QString, tool);
    QFETCH(QString, script);
    QFETCH(bool, subtitles);
    QFETCH(QString, reached);
    QFETCH(QString, line);

    const QString name =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString folder = toolFolder(name, tool, script);
    QVERIFY(!folder.isEmpty());
    const QString jobFolder = m_dir.filePath(QStringLiteral("job-") + name);
    QVERIFY(QDir().mkpath(jobFolder + QStringLiteral("/temp")));
    const QString output = jobFolder + QStringLiteral("/out.mkv");
    const QString source = subtitles ? m_subtitled : m_source;

    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    PathOverride path(folder);
    driver.open(source);
    if (driver.page() == 1) {
        QVERIFY2(driver.commitCuts({{5, 40}}, jobFolder + QStringLiteral("/cuts.cut")),
                 qPrintable(driver.log()));
        driver.chooseOutput(output, jobFolder + QStringLiteral("/temp"));
        driver.next();
        QVERIFY(driver.waitForEnd(180000));
    }
    const QString log = driver.log();
    QVERIFY2(log.contains(reached), qPrintable(log));
    QVERIFY2(log.contains(line), qPrintable(log));
    QVERIFY(log.indexOf(reached) < log.indexOf(line));
    QCOMPARE(log.count(QLatin1String("Resetting since")), 1);
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(driver.page(), 0);
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("outputLabel"))->text().isEmpty());
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("tempFolderLabel"))->text().isEmpty());
    QVERIFY2(!QFile::exists(output), "nothing is left in the output path");
    QVERIFY(!QFile::exists(QFileInfo(source).path() + QLatin1Char('/') +
                           QFileInfo(source).completeBaseName() + QStringLiteral(".avs")));
    // The reset deletes the segment scripts.
    QCOMPARE(QDir(jobFolder + QStringLiteral("/temp")).entryList({QStringLiteral("*.avs")}, QDir::Files),
             QStringList());
}

QTEST_MAIN(TestClipwrightJob)
#include "tst_clipwright_job.moc"
