/*
 * Tests X264Caller with a real x264 binary found by ToolLocator: its static status-line parsers,
 * the finished value and info lines for several inputs, and a run whose file names and encoder
 * settings hold quotes, backslashes, newlines and leading dashes. initTestCase makes three inputs
 * once in a temporary directory that lives as long as the test object. These are a 10-frame y4m
 * clip, a copy with its third frame header damaged, and a .avs script that trims a 30-frame
 * Matroska piece. results and hostileNamesAndSettings read those members and files, so they rely
 * on QtTest running initTestCase first.
 */
#include "analysers/translate_encoding_settings.h"
#include "common/helpers.h"
#include "cutting/segment_script.h"
#include "cutting/x264_call_builder.h"
#include "runners/tool_locator.h"
#include "runners/x264_caller.h"
#include "test_media.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The x264 runner with the real x264: only a complete encode is a success.
class TestX264Caller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusLines();
    void results_data();
    void results();
    void hostileNamesAndSettings();

private:
    // Held as a member so the inputs stay on disk for every test function.
    QTemporaryDir m_dir;
    QString m_frames;
    QString m_broken;
    QString m_script;
};

void TestX264Caller::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_frames = m_dir.filePath("frames.y4m");
    QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                                      "-frames:v", "10", "-pix_fmt", "yuv420p", m_frames}));
    // A damaged third frame: x264 prints "y4m [error]: bad frame header magic", writes two
    // frames and still exits with 0.
    QFile in(m_frames);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    // Starting from -1, each pass searches one byte past the previous hit, so after three passes
    // at is the offset of the third "FRAME".
    int at = -1;
    for (int i = 0; i < 3; ++i)
        at = bytes.indexOf("FRAME", at + 1);
    // The replacement has the same length, so every byte after the damaged header stays in place.
    bytes.replace(at, 5, "FRXME");
    m_broken = m_dir.filePath("broken.y4m");
    QFile out(m_broken);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // out is flushed and closed when it goes out of scope at the end of initTestCase.
    out.write(bytes);

    // A segment script through our frame server asking for more frames than its piece has:
    // the frame server stops at the piece's end, x264 encodes 10 frames and exits with 0.
    TestMedia::SourceOptions options;
    options.width = 64;
    options.height = 48;
    // Trim(20,length=20) asks for frames 20 to 39 of a 30-frame piece, so only 10 frames exist.
    options.frames = 30;
    options.audio = false;
    const QString piece = m_dir.filePath("piece.mkv");
    QVERIFY(TestMedia::makeSource(piece, options));
    m_script = m_dir.filePath("piece.avs");
    QFile script(m_script);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(
        QStringLiteral("LoadPlugin(\"%1\")\nLWLibavVideoSource(\"%2\", cache=false)\nTrim(20,length=20)")
            .arg(ToolLocator::sourcePlugin(), piece)
            .toUtf8());
}

void TestX264Caller::statusLines()
{
    // The percentage is truncated: 45.2 gives 45; a bracket with a whole number is read too, and a
    // line without a leading bracketed number gives -1.
    QCOMPARE(X264Caller::progressOfLine("[45.2%] 1234/2730 frames, 25.00 fps, 1500.00 kb/s, eta 0:00:59"),
             45);
    QCOMPARE(X264Caller::progressOfLine("[12] 1234/2730 frames, 25.00 fps, 1500.00 kb/s, eta 0:00:59"), 12);
    QCOMPARE(X264Caller::progressOfLine("[info]: something"), -1);
    QCOMPARE(X264Caller::encodedFramesOfLine("encoded 25 frames, 52.17 fps, 412.73 kb/s"), 25);
    QCOMPARE(X264Caller::encodedFramesOfLine("x264 [info]: frame I:1"), -1);
}

void TestX264Caller::results_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("expectedFrames");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("line");

    const QString x264 = ToolLocator::executable(ToolLocator::x264());
    QTest::newRow("complete encode") << x264 << m_frames << 10 << 0 << " finished encoding";
    // An expected count of -1 turns the frame count check off.
    QTest::newRow("count not checked") << x264 << m_frames << -1 << 0 << " finished encoding";
    // The damaged clip makes x264 print an error yet exit with 0; the caller still reports a
    // failure.
    QTest::newRow("error line with exit code 0") << x264 << m_broken << -1 << -1 << "x264 reported an error";
    // Expecting 12 frames from a 10-frame clip fails with the count in the line.
    QTest::newRow("fewer frames than the script")
        << x264 << m_frames << 12 << -1 << "x264 encoded 10 of 12 frames";
    QTest::newRow("exit code not 0") << x264 << m_dir.filePath("missing.y4m") << 10 << -1
                                     << "x264 failed (exit code 255)";
    QTest::newRow("script through the frame server") << x264 << m_script << 10 << 0 << " finished encoding";
    QTest::newRow("script shorter than planned")
        << x264 << m_script << 20 << -1 << "x264 encoded 10 of 20 frames";
    // No executable at this path; only the -1 result and the call line are checked.
    QTest::newRow("x264 missing") << m_dir.filePath("no/x264") << m_frames << 10 << -1 << QString();
}

void TestX264Caller::results()
{
    QFETCH(QString, program);
    QFETCH(QString, input);
    QFETCH(int, expectedFrames);
    QFETCH(int, result);
    QFETCH(QString, line);

    X264Caller caller;
    QSignalSpy finished(&caller, &X264Caller::finished);
    QSignalSpy infos(&caller, &X264Caller::sendInfos);
    ToolCall call(program);
    // A .avs input needs the avs demuxer named explicitly.
    if (input.endsWith(".avs")) {
        call.add("--demuxer");
        call.add("avs");
    }
    call.add("--preset");
    call.add("ultrafast");
    call.add("-o");
    call.addPath(m_dir.filePath("out.264"));
    call.addPath(input);
    caller.encode(call, expectedFrames);
    QVERIFY(finished.wait(60000));
    // Exactly one finished emission, even for failures.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), result);
    QStringList lines;
    for (const QList<QVariant> &info : qAsConst(infos))
        lines << info.first().toString();
    // The first info line always echoes the call, with the program in double quotes.
    QVERIFY(lines.first().startsWith(" x264 call: \"" + program + "\" "));
    if (!line.isEmpty())
        QVERIFY2(lines.contains(line), qPrintable(lines.join('\n')));
}

// The names of the piece, the script and its folder break naive quoting and splitting, the script
// is named relative to the working folder with a leading dash, and the stream's encoder settings try
// to add an option: x264 encodes exactly the script into the file named after it, and nothing else.
void TestX264Caller::hostileNamesAndSettings()
{
    const QString folder = m_dir.filePath("we\"ird \\ -dir");
    QVERIFY(QDir().mkpath(folder));
    const QString piece = folder + "/-piece \"1\" \\ x.mkv";
    QVERIFY(QFile::copy(m_dir.filePath("piece.mkv"), piece));
    QString error;
    const QStringList lines = SegmentScript::lines(piece, "Trim(5,length=10)", ScanOrder::Progressive,
                                                   ToolLocator::sourcePlugin(), &error);
    QVERIFY2(!lines.isEmpty(), qPrintable(error));
    // The script is named relative to the working folder; the name starts with "-o" and holds
    // quotes, a newline and a backslash.
    const QString script = "-o \"x\"\n\\ y.avs";
    QFile file(folder + '/' + script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(lines.join('\n').toUtf8());
    file.close();

    EncoderSettings settings;
    settings.x264Settings =
        translateEncodingSettings("cabac=1 / ref=1 / qcomp=0.60 --dump-yuv pwned.yuv / bframes=0 / me=dia");
    QStringList warnings;
    const ToolCall call = X264CallBuilder::createX264Call(script, settings, &warnings);
    QCOMPARE(warnings.size(), 1);

    X264Caller caller;
    QSignalSpy finished(&caller, &X264Caller::finished);
    const QString before = QDir::currentPath();
    // The folder becomes the working directory so the relative script name resolves; it is
    // restored before QVERIFY(ended) so a failed wait does not leave it changed.
    QVERIFY(QDir::setCurrent(folder));
    caller.encode(call, 10);
    const bool ended = finished.wait(60000);
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(ended);
    QCOMPARE(finished.first().first().toInt(), 0);

    // The output is named after the script with ".avs" replaced by "_reencode.264".
    const QString output = "-o \"x\"\n\\ y_reencode.264";
    // The frames the script names, at the re-encode's quality.
    const QList<QByteArray> encoded = TestMedia::rawFrames(folder + '/' + output);
    // Trim(5,length=10) selects source frames 5 to 14, and each encoded frame must match its
    // source frame above 35 dB PSNR.
    const QList<QByteArray> source = TestMedia::rawFrames(piece).mid(5, 10);
    QCOMPARE(encoded.size(), 10);
    for (int i = 0; i < encoded.size(); ++i)
        QVERIFY2(TestMedia::psnr(encoded.at(i), source.at(i)) > 35, qPrintable(QString::number(i)));
    QStringList expected{fileNameOf(piece), script, output};
    expected.sort();
    // Only the piece, the script and the output may be in the folder, so the injected option wrote
    // no file.
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
}

QTEST_GUILESS_MAIN(TestX264Caller)
#include "tst_x264_caller.moc"
