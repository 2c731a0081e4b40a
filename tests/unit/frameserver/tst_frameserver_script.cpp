// The script language and the functions of the frame server, through its C interface.
#include "frame_server_client.h"
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QtTest>

// Tests the frame server's script interpreter and built-in functions through FrameServerClient.
// Each slot writes a script, imports it into a new environment and compares what is served with
// per-frame MD5s of one generated source, which initTestCase computes once.
class TestFrameServerScript : public QObject
{
    Q_OBJECT

private:
    // Holds the generated source, every script the slots write and the extra media. Scripts
    // written here can name files relatively, as the "relative path" row and importChain do.
    QTemporaryDir m_dir;
    // Absolute path of the 160x120, 60-frame source that sourceLine quotes into scripts.
    QString m_source;
    // Reference MD5 for each source frame, indexed by frame number; sourceFrames maps expected
    // frame lists through it.
    QStringList m_sourceMd5s;
    // Created and checked in initTestCase, so every later slot relies on the library having
    // loaded.
    std::unique_ptr<FrameServerClient> m_client;

    // Used both to place files and to build the exact absolute paths that error messages must
    // contain.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Must come before any source call: the source function exists only once this plugin is loaded
    // (see pluginRegistersItsFunction and the "plugin not loaded" row).
    QString pluginLine() const
    {
        return QStringLiteral("LoadPlugin(\"%1\")\n").arg(ToolLocator::sourcePlugin());
    }
    // The path goes between plain double quotes, so it must not contain one; unusualFileNames
    // writes its own triple-quoted call for that case.
    QString sourceLine() const
    {
        return QStringLiteral("LWLibavVideoSource(\"%1\", cache=false)\n").arg(m_source);
    }

    // Returns an empty string when the file cannot be opened or fewer than text.size() bytes are
    // written. WriteOnly truncates an existing file, and the QFile closes when it goes out of
    // scope, so the content is complete before the caller imports it.
    QString writeScript(const QString &name, const QByteArray &text)
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return QString();
        return file.fileName();
    }

    // Imports a fresh script; returns the error text ("" when it gave a clip).
    QString run(const QString &text, const QString &name = QStringLiteral("script.avs"))
    {
        // A new environment for every script; a fresh one lacks the plugin's function until the
        // script loads it, as versionAndExistence checks.
        m_client->createEnvironment();
        return m_client->importScript(writeScript(name, text.toUtf8()));
    }

    // Hashes frames 0..num_frames-1 of the current clip in order, so the result lines up index by
    // index with sourceFrames.
    QStringList servedMd5s()
    {
        QStringList hashes;
        for (int i = 0; i < m_client->videoInfo()->num_frames; ++i)
            hashes << m_client->frameMd5(i);
        return hashes;
    }

    // Keeps the given order, so spliced selections such as {30, 31, 0} are checked in sequence;
    // every index must lie in 0..59.
    QStringList sourceFrames(const QList<int> &frames) const
    {
        QStringList hashes;
        for (const int frame : frames)
            hashes << m_sourceMd5s.at(frame);
        return hashes;
    }

    // Inclusive on both ends: range(10, 14) gives five frames, 10 to 14. If first is greater than
    // last, the list is empty.
    static QList<int> range(int first, int last)
    {
        QList<int> frames;
        for (int i = first; i <= last; ++i)
            frames << i;
        return frames;
    }

private slots:
    // Builds the one source shared by every slot. The frame rate is left at its default, which
    // sourceFunctions expects to be 25/1.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_client = std::make_unique<FrameServerClient>(ToolLocator::frameServerLibrary());
        QVERIFY2(m_client->isLoaded(), qPrintable(m_client->loadError()));
        m_source = path(QStringLiteral("source.mkv"));
        TestMedia::SourceOptions options;
        options.width = 160;
        options.height = 120;
        options.frames = 60;
        options.gop = 12;
        options.audio = false;
        QVERIFY(TestMedia::makeSource(m_source, options));
        m_sourceMd5s = TestMedia::frameMd5s(m_source);
        // Guards every later index into m_sourceMd5s, which assumes exactly 60 frames, the last
        // being 59.
        QCOMPARE(m_sourceMd5s.size(), 60);
    }

    // Each row gives the script text after the plugin and source lines, and the source frames the
    // result must serve in order.
    void trimForms_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QList<int>>("frames");
        QTest::newRow("first, last") << "Trim(10, 19)" << range(10, 19);
        QTest::newRow("last 0 = to the end") << "Trim(10, 0)" << range(10, 59);
        QTest::newRow("first only") << "Trim(57)" << range(57, 59);
        QTest::newRow("last -1 = one frame") << "Trim(10, -1)" << QList<int>{10};
        // A negative last is a count: Trim(10, -5) serves five frames starting at 10, that is
        // 10..14.
        QTest::newRow("negative last = count") << "Trim(10, -5)" << range(10, 14);
        QTest::newRow("length") << "Trim(0,length=3)" << range(0, 2);
        QTest::newRow("end inclusive") << "Trim(10, end=14)" << range(10, 14);
        QTest::newRow("end=first is one frame") << "Trim(0, end=0)" << QList<int>{0};
        // last 100 is clamped to the last frame, so 55..59 are served; a first past the end is an
        // error instead (see errors).
        QTest::newRow("past the end stops at the last frame") << "Trim(55, 100)" << range(55, 59);
        QTest::newRow("last frame") << "Trim(59, -1)" << QList<int>{59};
        QTest::newRow("splice +") << "Trim(0,length=3)+Trim(50,-1)" << QList<int>{0, 1, 2, 50};
        QTest::newRow("splice ++") << "Trim(5, 6) ++ Trim(20, 21) ++ Trim(40, -2)"
                                   << QList<int>{5, 6, 20, 21, 40, 41};
        // The first Trim serves source frames 2..8; frame 1 of that clip is source frame 3.
        QTest::newRow("method call on a trim") << "Trim(2, 8).Trim(1, -1)" << QList<int>{3};
        // Inside b, "last" is the source clip, not a; b + a puts b's frames 30 and 31 before a's
        // 0..4.
        QTest::newRow("variables, last, return")
            << "a = Trim(0, 4)\nb = last.Trim(30, end=31)\nreturn b + a" << QList<int>{30, 31, 0, 1, 2, 3, 4};
        // The second line trims the implicit last clip from the first line: frame 1 of source
        // frames 1..2 is source frame 2.
        QTest::newRow("CRLF line ends") << "Trim(1, 2)\r\nTrim(1, -1)\r\n" << QList<int>{2};
        // A backslash at the end of a line joins it with the next, so the splice spans both lines.
        QTest::newRow("continued line") << "Trim(1, 2) + \\\n  Trim(7, 7)" << QList<int>{1, 2, 7};
        // start = 2 * 5 - 1 = 9, and length = 9 / 3 = 3 by integer division, so frames 9..11 are
        // served. Both comment styles are skipped.
        QTest::newRow("comments and arithmetic")
            << "# a comment\nstart = 2 * 5 - 1 /* block */\nTrim(start, length=start / 3) # end"
            << range(9, 11);
    }
    // The count is compared before the hashes, so a wrong length is reported as a count rather
    // than as a long list difference.
    void trimForms()
    {
        QFETCH(QString, selection);
        QFETCH(QList<int>, frames);
        QCOMPARE(run(pluginLine() + sourceLine() + selection), QString());
        QCOMPARE(m_client->videoInfo()->num_frames, frames.size());
        QCOMPARE(servedMd5s(), sourceFrames(frames));
    }

    // Each call form must yield the same clip as the generated source; %1 becomes m_source.
    void sourceFunctions_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("LWLibavVideoSource") << "LWLibavVideoSource(\"%1\", cache=false, repeat=true)";
        QTest::newRow("interlaced segment form") << "LWLibavVideoSource(\"%1\", threads=1, cache=false)";
        QTest::newRow("FFVideoSource") << "FFVideoSource(\"%1\")";
        QTest::newRow("FFMpegSource2") << "FFMpegSource2(\"%1\", atrack=-2)";
        // Names are matched regardless of case, and the bare file name is found next to the script
        // in m_dir.
        QTest::newRow("relative path") << "lwlibavvideosource(\"source.mkv\")";
    }
    // Besides size and rate, the clip must be YV12 with no field flags, and a middle frame must
    // match the source.
    void sourceFunctions()
    {
        QFETCH(QString, call);
        QCOMPARE(run(pluginLine() + call.arg(m_source)), QString());
        const FS_VideoInfo *vi = m_client->videoInfo();
        QCOMPARE(vi->width, 160);
        QCOMPARE(vi->height, 120);
        QCOMPARE(vi->fps_numerator, 25u);
        QCOMPARE(vi->fps_denominator, 1u);
        QCOMPARE(vi->num_frames, 60);
        QCOMPARE(vi->pixel_type, FS_CS_YV12);
        QCOMPARE(vi->image_type, 0);
        QCOMPARE(m_client->frameMd5(33), m_sourceMd5s.at(33));
    }

    void unusualFileNames()
    {
        // Blanks, non-ASCII letters and a quote (only a triple-quoted string can hold one).
        const QString folder = path(QStringLiteral("Große Ordner"));
        QVERIFY(QDir().mkpath(folder));
        // Spaces, non-ASCII letters, a dash and double quotes in the name. The script is written
        // as UTF-8 through toUtf8.
        const QString source = folder + QStringLiteral("/Szene \"1\" – é.mkv");
        QVERIFY(QFile::copy(m_source, source));
        const QString script = folder + QStringLiteral("/Schnitt ä.avs");
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            (pluginLine() + QStringLiteral("LWLibavVideoSource(\"\"\"%1\"\"\")\nTrim(7, -2)").arg(source))
                .toUtf8());
        file.close();
        // Imported directly rather than through run, because this script must live in the unusual
        // folder under its own name.
        m_client->createEnvironment();
        QCOMPARE(m_client->importScript(script), QString());
        // Trim(7, -2) selects two frames from frame 7.
        QCOMPARE(servedMd5s(), sourceFrames({7, 8}));
    }

    void versionAndExistence()
    {
        // createEnvironment takes an interface version; 2 lies inside the accepted range checked
        // at the end.
        QVERIFY(m_client->createEnvironment(2));
        // An empty array value serves as an empty argument list.
        FS_Value none{};
        none.type = FS_TAG_ARRAY;
        const FS_Value number = m_client->invoke("VersionNumber", none);
        QCOMPARE(number.type, int16_t(FS_TAG_FLOAT));
        // Compared exactly against the float 2.6f, the type the value is stored in.
        QCOMPARE(number.d.floating_pt, 2.6f);
        const FS_Value text = m_client->invoke("VersionString", none);
        QCOMPARE(text.type, int16_t(FS_TAG_STRING));
        QVERIFY(QByteArray(text.d.string).contains("Clipwright"));
        // x264 asks for GetMTMode and must be told it does not exist.
        FS_Value falseValue{};
        falseValue.type = FS_TAG_BOOL;
        // Called with a lone bool false rather than an array; only the ERROR tag of the result is
        // checked.
        QCOMPARE(m_client->invoke("GetMTMode", falseValue).type, int16_t(FS_TAG_ERROR));
        // All of these exist without loading any plugin. "versionnumber" shows that lookups ignore
        // case.
        for (const char *name :
             {"Import", "LoadPlugin", "FFVideoSource", "FFMpegSource2", "FFInfo", "AssumeTFF", "AssumeBFF",
              "Trim", "ConvertToRGB", "ConvertToRGB32", "ConvertToYV12", "VersionString", "versionnumber",
              "SetMTMode", "SetModeMT", "Distributor"})
            QVERIFY2(m_client->functions().functionExists(m_client->environment(), name), name);
        // The plugin's function is absent here because this environment has loaded no plugin.
        QVERIFY(!m_client->functions().functionExists(m_client->environment(), "LWLibavVideoSource"));
        QVERIFY(!m_client->functions().functionExists(m_client->environment(), "NoSuchFunction"));

        // Versions 1..6 are served alike; anything else fails through avs_get_error, never with NULL.
        for (const int version : {1, 5, 6})
            QVERIFY(m_client->createEnvironment(version));
        // A rejected version makes createEnvironment fail, and environmentError must name that
        // version.
        for (const int version : {0, 7, 9}) {
            QVERIFY(!m_client->createEnvironment(version));
            QVERIFY(m_client->environmentError().contains(QString::number(version)));
        }
    }

    void pluginRegistersItsFunction()
    {
        // Loading the same plugin twice is accepted, and its function is then found under any
        // case.
        QCOMPARE(run(pluginLine() + pluginLine() + sourceLine()), QString());
        QVERIFY(m_client->functions().functionExists(m_client->environment(), "LWLibavVideoSource"));
        QVERIFY(m_client->functions().functionExists(m_client->environment(), "lwlibavvideosource"));
    }

    void multithreadingCallsAreHarmless()
    {
        // SetMTMode, SetModeMT and Distributor are accepted, and the frames served are unchanged:
        // still source frames 4..6.
        QCOMPARE(run(pluginLine() + "SetMTMode(3, 2)\nSetModeMT(2)\n" + sourceLine() +
                     "Trim(4, 6)\nDistributor()"),
                 QString());
        QCOMPARE(servedMd5s(), sourceFrames(range(4, 6)));
    }

    void fieldOrder()
    {
        // AssumeTFF sets both the top-field-first and the field-based flags.
        QCOMPARE(run(pluginLine() + sourceLine() + "AssumeTFF()\nTrim(0, 9)"), QString());
        QCOMPARE(m_client->videoInfo()->image_type, FS_IT_TFF | FS_IT_FIELDBASED);
        QCOMPARE(servedMd5s(), sourceFrames(range(0, 9)));
        // What x264 does with a field-based clip: Weave, then frames with the parity only.
        QCOMPARE(m_client->applyFilter("Weave"), QString());
        // Weave keeps TFF but drops FIELDBASED. Count and height stay at 10 and 120, and the
        // frames are unchanged.
        QCOMPARE(m_client->videoInfo()->image_type, FS_IT_TFF);
        QCOMPARE(m_client->videoInfo()->num_frames, 10);
        QCOMPARE(m_client->videoInfo()->height, 120);
        QCOMPARE(servedMd5s(), sourceFrames(range(0, 9)));
        // A second Weave is refused because the clip is no longer field-based; applyFilter returns
        // the error text.
        QVERIFY(m_client->applyFilter("Weave").contains("not field-based"));

        // Each run starts from scratch, so field flags from an earlier script do not carry over;
        // without Assume* image_type is 0.
        QCOMPARE(run(pluginLine() + sourceLine() + "AssumeBFF()"), QString());
        QCOMPARE(m_client->videoInfo()->image_type, FS_IT_BFF | FS_IT_FIELDBASED);
        QCOMPARE(run(pluginLine() + sourceLine()), QString());
        QCOMPARE(m_client->videoInfo()->image_type, 0);
    }

    void convertToRgbIsBottomUpBgra()
    {
        QCOMPARE(run(pluginLine() + sourceLine()), QString());
        QCOMPARE(m_client->applyFilter("ConvertToRGB"), QString());
        const FS_VideoInfo *vi = m_client->videoInfo();
        QCOMPARE(vi->pixel_type, FS_CS_BGR32);
        QCOMPARE(vi->num_frames, 60);
        // frameBytes turns the bottom-up rows into top-down B,G,R,A; compare with swscale in ffmpeg.
        QByteArray out;
        // The reference is ffmpeg's own BGRA conversion. With passthrough timing the output has
        // one frame per decoded frame, so frame n starts at n * frameSize in out.
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {"-v", "error", "-i", m_source, "-map", "0:v", "-fps_mode", "passthrough",
                                "-sws_flags", "bicubic+accurate_rnd+full_chroma_int", "-pix_fmt", "bgra",
                                "-f", "rawvideo", "-"},
                               &out));
        // 160 x 120 pixels at 4 bytes each gives 76800 bytes per frame.
        const int frameSize = 160 * 120 * 4;
        QCOMPARE(out.size(), 60 * frameSize);
        // The first frame, one in the middle and the last.
        for (const int n : {0, 17, 59}) {
            const QByteArray served = m_client->frameBytes(n);
            const QByteArray expected = out.mid(n * frameSize, frameSize);
            QCOMPARE(served.size(), frameSize);
            int worst = 0;
            for (int i = 0; i < frameSize; ++i) {
                // Skips every fourth byte (alpha in B,G,R,A order) and allows up to 2 levels of
                // difference per colour byte between the two converters.
                if (i % 4 != 3)
                    worst = qMax(worst, qAbs(int(uchar(served[i])) - int(uchar(expected[i]))));
            }
            QVERIFY2(worst <= 2, qPrintable(QStringLiteral("frame %1 differs by %2").arg(n).arg(worst)));
        }
        // An RGB clip stays as it is; back to YV12 gives the planar format again.
        QCOMPARE(m_client->applyFilter("ConvertToRGB32"), QString());
        QCOMPARE(m_client->applyFilter("ConvertToYV12"), QString());
        QCOMPARE(m_client->videoInfo()->pixel_type, FS_CS_YV12);
        // YV12 stores 12 bits per pixel: 19200 luma bytes plus two 4800-byte chroma planes, 28800
        // in all.
        QCOMPARE(m_client->frameBytes(3).size(), 160 * 120 * 3 / 2);
    }

    void ffInfoDrawsInTheCorner()
    {
        // Runs once on the YV12 clip and once on a BGR32 clip.
        for (const bool rgb : {false, true}) {
            QCOMPARE(run(pluginLine() + sourceLine() + (rgb ? "ConvertToRGB()\n" : "")), QString());
            const QByteArray plain = m_client->frameBytes(42);
            QCOMPARE(m_client->applyFilter("FFInfo"), QString());
            const QByteArray marked = m_client->frameBytes(42);
            QCOMPARE(marked.size(), plain.size());
            QVERIFY(marked != plain);
            // Only the top rows change (rows top-down in both layouts).
            const int rowBytes = rgb ? 160 * 4 : 160;
            // Compares rows 60..99. In YV12 these lie within the luma plane, 160 bytes per row; in
            // BGR32 a row is 640 bytes.
            QCOMPARE(marked.mid(60 * rowBytes, 40 * rowBytes), plain.mid(60 * rowBytes, 40 * rowBytes));
            // Frame 43 as served must differ from frame 42's marked bytes.
            QVERIFY(m_client->frameBytes(43) != marked);
        }
    }

    void importChain()
    {
        // inner.avs loads the plugin and source and sets innerStart = 20. The importing scripts
        // use both the clip and that variable.
        writeScript(QStringLiteral("inner.avs"),
                    (pluginLine() + sourceLine() + "innerStart = 20\n").toUtf8());
        QDir(m_dir.path()).mkpath(QStringLiteral("sub"));
        // "../inner.avs" is found from sub/, the folder of the importing script. Trim(innerStart,
        // -4) then gives source frames 20..23.
        writeScript(QStringLiteral("sub/middle.avs"), "Import(\"../inner.avs\")\nTrim(innerStart, -4)\n");
        // Frames 1..2 of 20..23 are source frames 21 and 22.
        QCOMPARE(run(QStringLiteral("clip = Import(\"sub/middle.avs\")\nclip.Trim(1, 2)")), QString());
        QCOMPARE(servedMd5s(), sourceFrames({21, 22}));
    }

    void errors_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("cause");
        const QString head = pluginLine() + sourceLine();
        QTest::newRow("unknown function") << head + "Foo(3)" << 3 << "there is no function named \"Foo\"";
        QTest::newRow("unknown variable")
            << head + "Trim(start, 4)" << 3 << "no variable or function named \"start\"";
        QTest::newRow("wrong argument type")
            << head + "Trim(\"a\", 4)" << 3 << "Trim: argument 2 (first) must be int, not string";
        QTest::newRow("too many arguments") << head + "AssumeTFF(1)" << 3 << "AssumeTFF: too many arguments";
        QTest::newRow("unknown argument name") << pluginLine() + "LWLibavVideoSource(\"x.mkv\", fpsnum=25)"
                                               << 2 << "there is no argument named \"fpsnum\"";
        QTest::newRow("missing argument") << head + "Trim()" << 3 << "argument \"first\" (int) is missing";
        // No source has been opened, so there is no implicit clip for Trim to work on.
        QTest::newRow("no clip yet") << "Trim(0, 5)" << 1 << "needs a clip";
        QTest::newRow("plugin not loaded")
            << sourceLine() << 1 << "libLSMASHSource.so, which the script has not loaded";
        QTest::newRow("plugin file missing")
            << "LoadPlugin(\"nowhere/libLSMASHSource.so\")" << 1 << "plugin file not found";
        QTest::newRow("not a plugin") << "LoadPlugin(\"" + m_source + "\")" << 1 << "is not a plugin we know";
        QTest::newRow("library without plugin entry")
            << "LoadPlugin(\"" + ToolLocator::frameServerLibrary() + "\")" << 1
            << "it has no clipwright_plugin_init";
        QTest::newRow("source file missing") << pluginLine() + "\nLWLibavVideoSource(\"missing.mkv\")" << 3
                                             << "file not found: " + path("missing.mkv");
        QTest::newRow("unclosed string") << head + "Trim(\"a, 4)" << 3 << "a string is not closed";
        QTest::newRow("unclosed call") << head + "Trim(1," << 3 << "ends too early";
        QTest::newRow("trailing text") << head + "Trim(1, 2) 3" << 3 << "unexpected \"3\"";
        QTest::newRow("trim beyond the end")
            << head + "Trim(60, 70)" << 3 << "beyond the clip's last frame 59";
        QTest::newRow("trim last before first")
            << head + "Trim(10, 5)" << 3 << "comes before the first frame";
        QTest::newRow("trim empty length") << head + "Trim(10, length=0)" << 3 << "selects no frames";
        QTest::newRow("trim two ends") << head + "Trim(0, 10, length=3)" << 3 << "only one of last";
        QTest::newRow("splice with a number")
            << head + "last + 1" << 3 << "cannot apply \"+\" to clip and int";
        QTest::newRow("splice of different sizes")
            << head + "a = last\nb = FFVideoSource(\"small.mkv\")\na + b" << 5 << "the clips differ in size";
        QTest::newRow("unknown matrix") << head + "ConvertToRGB(matrix=\"Rec2020\")" << 3 << "unknown matrix";
        QTest::newRow("import missing") << "Import(\"nothing.avs\")" << 1 << "Import: file not found";
        // run writes script.avs, so this script imports itself until the nesting limit is hit.
        QTest::newRow("import of itself") << "Import(\"script.avs\")" << 1 << "nested too deeply";
    }
    void errors()
    {
        QFETCH(QString, script);
        QFETCH(int, line);
        QFETCH(QString, cause);
        // Made on the first row only; m_dir lives for the whole test case, so later rows,
        // including the splice row, find the file.
        if (!QFile::exists(path(QStringLiteral("small.mkv")))) {
            TestMedia::SourceOptions small;
            small.width = 176;
            small.height = 144;
            small.frames = 5;
            small.audio = false;
            QVERIFY(TestMedia::makeSource(path(QStringLiteral("small.mkv")), small));
        }
        const QString error = run(script);
        QVERIFY2(error.contains(cause), qPrintable(error));
        // Every message begins with the top script's absolute path and the failing line, followed
        // by ": ".
        const QString where =
            QStringLiteral("%1, line %2: ").arg(path(QStringLiteral("script.avs"))).arg(line);
        QVERIFY2(error.startsWith(where), qPrintable(error));
    }

    void nestedErrorNamesBothScripts()
    {
        writeScript(QStringLiteral("broken.avs"), "x = 1\nBar()\n");
        const QString error = run(QStringLiteral("\nImport(\"broken.avs\")"));
        QVERIFY2(error.startsWith(path(QStringLiteral("broken.avs")) +
                                  ", line 2: there is no function named \"Bar\""),
                 qPrintable(error));
        QVERIFY2(error.endsWith(
                     QStringLiteral("(imported from %1, line 2)").arg(path(QStringLiteral("script.avs")))),
                 qPrintable(error));
    }

    void badInputs_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("cause");
        // Both an empty file and a file of only comments and blank lines count as empty.
        QTest::newRow("empty script") << QByteArray() << "is empty";
        QTest::newRow("only comments") << QByteArray("# nothing\n\n  # here\n") << "is empty";
        // The explicit length of 13 keeps the bytes after the embedded NUL, which would otherwise
        // end the literal there.
        QTest::newRow("not text") << QByteArray("\x1a\x45\xdf\xa3\x00\x01\x02binary", 13)
                                  << "is not a text script";
    }
    // Uses writeScript directly because the content is raw bytes rather than a QString. The
    // message must name the bad file.
    void badInputs()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, cause);
        m_client->createEnvironment();
        const QString error = m_client->importScript(writeScript(QStringLiteral("bad.avs"), content));
        QVERIFY2(error.contains(cause) && error.contains(path(QStringLiteral("bad.avs"))), qPrintable(error));
    }

    void unsuitableSources_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("ffmpegArguments");
        QTest::addColumn<QString>("cause");
        QTest::newRow("no video") << "sound.mka"
                                  << QStringList{"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "flac"}
                                  << "no video track in";
        QTest::newRow("4:4:4 video") << "yuv444.mkv"
                                     << QStringList{"-f",       "lavfi",
                                                    "-i",       "testsrc2=size=160x120:duration=1",
                                                    "-c:v",     "libx264",
                                                    "-pix_fmt", "yuv444p"}
                                     << "unsupported pixel format yuv444p";
        // With no ffmpeg arguments, the slot writes plain text under a .mkv name instead of
        // running ffmpeg.
        QTest::newRow("not media") << "text.mkv" << QStringList() << "cannot";
    }
    void unsuitableSources()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, ffmpegArguments);
        QFETCH(QString, cause);
        const QString file = path(name);
        if (ffmpegArguments.isEmpty())
            writeScript(name, "this is not a video\n");
        else
            QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                                   QStringList{"-y", "-v", "error"} << ffmpegArguments << file));
        const QString error =
            run(pluginLine() + QStringLiteral("LWLibavVideoSource(\"%1\", cache=false)").arg(file));
        QVERIFY2(error.contains(cause) && error.contains(file) &&
                     error.contains(", line 2: LWLibavVideoSource: "),
                 qPrintable(error));
    }

    void invokeWithNamedArguments()
    {
        QCOMPARE(run(pluginLine() + sourceLine()), QString());
        // Trim(clip, 5, length=3) through the interface.
        FS_Value args[3]{};
        args[0].type = FS_TAG_CLIP;
        args[0].d.clip = m_client->clip();
        args[1].type = FS_TAG_INT;
        args[1].d.integer = 5;
        args[2].type = FS_TAG_INT;
        args[2].d.integer = 3;
        // names runs parallel to args, and null marks a positional value: 5 fills first and 3
        // fills length, giving source frames 5..7.
        const char *names[3] = {nullptr, nullptr, "length"};
        FS_Value array{};
        array.type = FS_TAG_ARRAY;
        array.array_size = 3;
        array.d.array = args;
        const FS_Value result = m_client->invoke("Trim", array, names);
        QCOMPARE(result.type, int16_t(FS_TAG_CLIP));
        // The clip taken out of the result is released on its own below, after the result value
        // itself has been released.
        FS_Clip *trimmed = m_client->functions().takeClip(result, m_client->environment());
        m_client->releaseValue(result);
        QCOMPARE(m_client->functions().getVideoInfo(trimmed)->num_frames, 3);
        m_client->functions().releaseClip(trimmed);
        // Unknown names and broken values come back as errors, never as crashes.
        FS_Value nothing{};
        nothing.type = FS_TAG_STRING;
        QCOMPARE(m_client->invoke("Import", nothing).type, int16_t(FS_TAG_ERROR));
        QCOMPARE(m_client->invoke("NoSuchFunction", nothing).type, int16_t(FS_TAG_ERROR));
    }
};

// Runs the slots with a core application and no GUI, in declaration order after initTestCase.
QTEST_GUILESS_MAIN(TestFrameServerScript)
#include "tst_frameserver_script.moc"
