// The real x264 reading scripts through our libavisynth.so, and the avsinfo tool.
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QtTest>

// Runs the real x264 and the avsinfo tool on AviSynth scripts that load the source plugin, and
// checks the frames they produce against per-frame MD5s of generated Matroska sources. All files
// live in one temporary folder shared by every test.
class TestFrameServerX264 : public QObject
{
    Q_OBJECT

private:
    // Holds the sources, scripts and encodes of all tests. A QTemporaryDir is removed with its
    // contents when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_source;
    // Per-frame MD5s of m_source in decode order, 80 entries. Lossless outputs are compared
    // against slices of this list, so a Trim of frames a to b must equal mid(a, b - a + 1).
    QStringList m_sourceMd5s;
    // A 30-frame top-field-first source that the field-order test reads. Only its scan type is
    // asserted, not its frames.
    QString m_interlaced;

    QString writeScript(const QString &name, const QString &body)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(QStringLiteral("LoadPlugin(\"%1\")\n").arg(ToolLocator::sourcePlugin()).toUtf8());
        file.write(body.toUtf8());
        return file.fileName();
    }

    // The result of one x264 run. exited is true only for a normal exit with code 0 within the
    // timeout, and standardError holds x264's log, which the tests search for "[error]" and
    // "encoded N frames".
    struct Encode
    {
        bool exited = false;
        QString standardError;
        QString output;
    };

    // x264 as the cutter starts it: LD_LIBRARY_PATH pointing at our library.
    Encode encode(const QString &script, const QStringList &options,
                  const QString &workingDirectory = QString())
    {
        Encode result;
        // The output is named after the script, so a relative script gives a relative output.
        // relativePathsFromAnotherFolder resolves that output against the working directory.
        result.output = script + QStringLiteral(".264");
        QProcess x264;
        x264.setProcessEnvironment(ToolLocator::frameServerEnvironment());
        x264.setWorkingDirectory(workingDirectory);
        // "--demuxer avs" makes x264 read the script through the frame-server library from the
        // environment set above, rather than detecting the input type.
        x264.start(ToolLocator::executable(QStringLiteral("x264")),
                   QStringList{QStringLiteral("--demuxer"), QStringLiteral("avs")}
                       << options << QStringLiteral("-o") << result.output << script);
        // A timeout of 300000 ms (five minutes), a crash or a non-zero exit code all leave exited
        // false. Standard error is read afterwards, so it holds the whole log.
        result.exited =
            x264.waitForFinished(300000) && x264.exitStatus() == QProcess::NormalExit && x264.exitCode() == 0;
        result.standardError = QString::fromUtf8(x264.readAllStandardError());
        return result;
    }

    QString mediainfo(const QString &file, const QString &field)
    {
        QByteArray out;
        // QString::arg replaces the %1 inside "%%1%", so the field ScanType gives
        // "--Inform=Video;%ScanType%". A field that MediaInfo does not report comes back as an
        // empty string, which the "none" row expects for ScanOrder.
        TestMedia::run(QStringLiteral("mediainfo"), {QStringLiteral("--Inform=Video;%%1%").arg(field), file},
                       &out);
        return QString::fromUtf8(out).trimmed();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("piece.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 80;
        options.gop = 20;
        options.audio = false;
        // 80 frames with a key frame every 20 frames and no audio. The size check below keeps
        // every mid() slice in the tests within range.
        QVERIFY(TestMedia::makeSource(m_source, options));
        m_sourceMd5s = TestMedia::frameMd5s(m_source);
        QCOMPARE(m_sourceMd5s.size(), 80);

        m_interlaced = m_dir.filePath(QStringLiteral("mbaff.mkv"));
        // Copies the options, so the interlaced source also has groups of 20 frames and no audio.
        TestMedia::SourceOptions interlaced = options;
        interlaced.frames = 30;
        interlaced.tff = true;
        QVERIFY(TestMedia::makeSource(m_interlaced, interlaced));
    }

    void losslessTrimEncodesExactlyTheSelectedFrames_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        // These rows use AviSynth's Trim conventions. length=17 gives 0..16; an end of 0 runs to
        // the last frame, so 65..79 is 15 frames; an end of -1 keeps a single frame. Frame 21 is
        // one after key frame 20.
        QTest::newRow("from the start") << "Trim(0,length=17)" << 0 << 17;
        QTest::newRow("middle, after a key frame") << "Trim(21,length=30)" << 21 << 30;
        QTest::newRow("to the end") << "Trim(65,0)" << 65 << 15;
        QTest::newRow("one frame") << "Trim(40,-1)" << 40 << 1;
    }
    void losslessTrimEncodesExactlyTheSelectedFrames()
    {
        QFETCH(QString, selection);
        QFETCH(int, first);
        QFETCH(int, count);
        const QString script = writeScript(
            QStringLiteral("segment.avs"),
            QStringLiteral("LWLibavVideoSource(\"%1\", cache=false)\n\n%2").arg(m_source, selection));
        // With "--qp 0" and i420 output the encode is lossless, so the output's decoded MD5s must
        // match the source frames bit for bit.
        const Encode result = encode(script, {"--qp", "0", "--output-csp", "i420"});
        QVERIFY2(result.exited, qPrintable(result.standardError));
        QVERIFY2(!result.standardError.contains(QStringLiteral("[error]")), qPrintable(result.standardError));
        QVERIFY2(result.standardError.contains(QStringLiteral("encoded %1 frames").arg(count)),
                 qPrintable(result.standardError));
        QCOMPARE(TestMedia::frameMd5s(result.output), m_sourceMd5s.mid(first, count));
    }

    void splicedSelectionThroughX264()
    {
        const QString script = writeScript(
            QStringLiteral("spliced.avs"),
            QStringLiteral(
                "LWLibavVideoSource(\"%1\", cache=false)\nTrim(3,length=4)+Trim(50,-1)+Trim(70,end=72)")
                .arg(m_source));
        // Three spliced ranges: 3..6, frame 50 alone, and 70..72 (end= is inclusive), so 8 frames.
        // The list built below follows the same order. Four encoder threads are used here.
        const Encode result = encode(script, {"--qp", "0", "--output-csp", "i420", "--threads", "4"});
        QVERIFY2(result.exited && !result.standardError.contains(QStringLiteral("[error]")),
                 qPrintable(result.standardError));
        QStringList expected = m_sourceMd5s.mid(3, 4);
        expected << m_sourceMd5s.at(50) << m_sourceMd5s.mid(70, 3);
        QCOMPARE(TestMedia::frameMd5s(result.output), expected);
    }

    void relativePathsFromAnotherFolder()
    {
        // x264 names the script relative to its working directory; the script names its source relative to
        // its own folder.
        QDir(m_dir.path()).mkpath(QStringLiteral("scripts"));
        // Trim(8, end=11) is inclusive, which gives the 4 frames that the "encoded 4 frames" check
        // and mid(8, 4) expect.
        writeScript(QStringLiteral("scripts/relative.avs"),
                    QStringLiteral("LWLibavVideoSource(\"../piece.mkv\", cache=false)\nTrim(8, end=11)"));
        const Encode result = encode(QStringLiteral("scripts/relative.avs"),
                                     {"--qp", "0", "--output-csp", "i420"}, m_dir.path());
        QVERIFY2(result.exited && result.standardError.contains(QStringLiteral("encoded 4 frames")),
                 qPrintable(result.standardError));
        QCOMPARE(TestMedia::frameMd5s(m_dir.filePath(result.output)), m_sourceMd5s.mid(8, 4));
    }

    void fieldOrderMakesX264EncodeInterlaced_data()
    {
        QTest::addColumn<QString>("fieldOrder");
        QTest::addColumn<QString>("scanType");
        QTest::addColumn<QString>("scanOrder");
        QTest::newRow("AssumeTFF") << "AssumeTFF()"
                                   << "MBAFF"
                                   << "TFF";
        QTest::newRow("AssumeBFF") << "AssumeBFF()"
                                   << "MBAFF"
                                   << "BFF";
        QTest::newRow("none") << ""
                              << "Progressive"
                              << "";
    }
    void fieldOrderMakesX264EncodeInterlaced()
    {
        QFETCH(QString, fieldOrder);
        QFETCH(QString, scanType);
        QFETCH(QString, scanOrder);
        // The source itself must read as MBAFF. A Progressive result in the "none" row therefore
        // comes from the script giving no field order, not from the file.
        QCOMPARE(mediainfo(m_interlaced, QStringLiteral("ScanType")), QStringLiteral("MBAFF"));
        const QString script = writeScript(
            QStringLiteral("interlaced.avs"),
            QStringLiteral("LWLibavVideoSource(\"%1\", threads=1, cache=false)\n%2\nTrim(2,length=20)")
                .arg(m_interlaced, fieldOrder));
        // A lossy CRF encode, since only the scan type and scan order of the output are checked.
        const Encode result = encode(script, {"--crf", "19"});
        QVERIFY2(result.exited && result.standardError.contains(QStringLiteral("encoded 20 frames")),
                 qPrintable(result.standardError));
        QCOMPARE(mediainfo(result.output, QStringLiteral("ScanType")), scanType);
        QCOMPARE(mediainfo(result.output, QStringLiteral("ScanOrder")), scanOrder);
    }

    void frameErrorShowsAsX264Error()
    {
        // The picture size changes after ten frames: those frames are refused, never served wrong.
        const QString changing = m_dir.filePath(QStringLiteral("changing.mkv"));
        QVERIFY(TestMedia::makeSizeChangingSource(changing, m_dir.path()));
        const QString script =
            writeScript(QStringLiteral("broken.avs"),
                        QStringLiteral("LWLibavVideoSource(\"%1\", cache=false)").arg(changing));
        const Encode result = encode(script, {"--qp", "0"});
        // The change happens after frames 0..9, so x264 reports an error reading frame 10 and
        // still encodes the first 10 frames. exited is not asserted.
        QVERIFY2(result.standardError.contains(QStringLiteral("[error]")) &&
                     result.standardError.contains(QStringLiteral("occurred while reading frame 10")),
                 qPrintable(result.standardError));
        QVERIFY2(result.standardError.contains(QStringLiteral("encoded 10 frames")),
                 qPrintable(result.standardError));
    }

    void scriptErrorStopsX264()
    {
        const QString script =
            writeScript(QStringLiteral("wrong.avs"), QStringLiteral("\nLWLibavVideoSource(\"gone.mkv\")"));
        const Encode result = encode(script, {"--qp", "0"});
        QVERIFY(!result.exited);
        QVERIFY2(result.standardError.contains(
                     script + QStringLiteral(", line 3: LWLibavVideoSource: file not found")),
                 qPrintable(result.standardError));
    }

    void stopsEarlyWithAFrameOutstanding()
    {
        const QString script =
            writeScript(QStringLiteral("early.avs"),
                        QStringLiteral("LWLibavVideoSource(\"%1\", cache=false)").arg(m_source));
        // "--seek 12" with "--frames 5" makes x264 take frames 12..16 and stop well before the
        // clip's last frame.
        const Encode result =
            encode(script, {"--qp", "0", "--output-csp", "i420", "--frames", "5", "--seek", "12"});
        QVERIFY2(result.exited && result.standardError.contains(QStringLiteral("encoded 5 frames")),
                 qPrintable(result.standardError));
        QCOMPARE(TestMedia::frameMd5s(result.output), m_sourceMd5s.mid(12, 5));
    }

    void avsinfoPrintsTheClip()
    {
        const QString script =
            writeScript(QStringLiteral("info.avs"),
                        QStringLiteral("LWLibavVideoSource(\"%1\", cache=false)\nAssumeTFF()\nTrim(5, 24)")
                            .arg(m_source));
        QByteArray out;
        QVERIFY(TestMedia::run(ToolLocator::executable(QStringLiteral("avsinfo")), {script}, &out));
        QCOMPARE(QString::fromUtf8(out),
                 QStringLiteral("width: 320\nheight: 240\nframe rate: 25/1 (25.000 fps)\n"
                                "frame count: 20\npixel type: YV12\nfield order: TFF\n"));
        QByteArray error;
        // A script path that does not exist must make avsinfo fail, with "file not found" on its
        // error output.
        QVERIFY(!TestMedia::run(ToolLocator::executable(QStringLiteral("avsinfo")),
                                {m_dir.filePath(QStringLiteral("none.avs"))}, nullptr, &error));
        QVERIFY2(error.contains("file not found"), error.constData());
    }

    void avsinfoWritesFramesAsPng()
    {
        const QString script =
            writeScript(QStringLiteral("png.avs"),
                        QStringLiteral("LWLibavVideoSource(\"%1\", cache=false)").arg(m_source));
        const QString png = m_dir.filePath(QStringLiteral("frame.png"));
        // avsinfo is given a script, a frame number and a PNG path. Frame 33 is written as a PNG
        // that is then decoded back to RGB24.
        QVERIFY(TestMedia::run(ToolLocator::executable(QStringLiteral("avsinfo")), {script, "33", png}));
        QByteArray written;
        QByteArray reference;
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {"-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                               &written));
        // The reference is frame 33 converted to RGB24 by ffmpeg with accurate rounding. The
        // select filter's comma is escaped so the filter graph reads it as part of the expression.
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {"-v", "error", "-i", m_source, "-vf", "select=eq(n\\,33)", "-fps_mode",
                                "passthrough", "-sws_flags", "bicubic+accurate_rnd+full_chroma_int", "-f",
                                "rawvideo", "-pix_fmt", "rgb24", "-"},
                               &reference));
        // 320 × 240 × 3 = 230400 bytes of packed RGB24.
        QCOMPARE(written.size(), 320 * 240 * 3);
        QCOMPARE(reference.size(), written.size());
        int worst = 0;
        for (int i = 0; i < written.size(); ++i)
            worst = qMax(worst, qAbs(int(uchar(written[i])) - int(uchar(reference[i]))));
        QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
        QByteArray error;
        // The source has frames 0..79, so frame 80 must be refused, naming 79 as the last frame.
        QVERIFY(!TestMedia::run(ToolLocator::executable(QStringLiteral("avsinfo")), {script, "80", png},
                                nullptr, &error));
        QVERIFY2(error.contains("beyond the last frame 79"), error.constData());
    }
};

QTEST_GUILESS_MAIN(TestFrameServerX264)
#include "tst_frameserver_x264.moc"
