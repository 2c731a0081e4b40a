/*
 * Checks H264Parser against raw streams that x264 encodes from a short generated y4m clip.
 * Parameter-set values and per-picture quantizers are compared with what FFmpeg's trace_headers
 * bitstream filter prints for the same file. The failure paths are checked too: missing input, an
 * empty file, data with no start code, a unit cut short, and an abort in the middle of a read.
 * initTestCase must run first, because stream() encodes m_y4m, and every file goes into the shared
 * temporary folder m_dir. Each run is watched through a RunRecorder, which collects the parser's
 * info lines and finished results while the test waits in the event loop.
 */
#include "analysers/h264_parser.h"
#include "run_recorder.h"
#include "test_media.h"

#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The values of the stream's last parameter sets as FFmpeg's trace_headers reads them.
StreamParameters traceHeaders(const QString &file)
{
    // trace_headers writes at ffmpeg's normal log level.
    QByteArray errors;
    // ffmpeg copies the video through trace_headers into the null muxer, so nothing is written.
    // The trace goes to stderr, which lands in errors, and the exit status is ignored.
    TestMedia::run(QStringLiteral("ffmpeg"),
                   {"-i", file, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"}, nullptr,
                   &errors);
    QHash<QString, int> values;
    for (const QByteArray &line : errors.split('\n')) {
        // The text after the first "] " is simplified and split on blanks. When a line has no "]
        // ", indexOf gives -1 and mid(1) keeps all but the first byte.
        const QStringList tokens =
            QString::fromUtf8(line.mid(line.indexOf("] ") + 2)).simplified().split(' ');
        // Field lines have at least five tokens with "=" next to last. For example, tokens {"a",
        // "max_num_ref_frames", "b", "=", "5"} store max_num_ref_frames as 5. A later line for the
        // same name overwrites the earlier one, so the last parameter set wins.
        if (tokens.size() >= 5 && tokens.at(tokens.size() - 2) == QLatin1String("="))
            values.insert(tokens.at(1), tokens.last().toInt());
    }
    StreamParameters parameters;
    // valid depends only on the reference count having been seen. Every field that is missing
    // reads 0 from value(), so a trace without an SPS gives valid false and all zeros.
    parameters.valid = values.contains(QStringLiteral("max_num_ref_frames"));
    parameters.refFrames = values.value(QStringLiteral("max_num_ref_frames"));
    parameters.weightedP = values.value(QStringLiteral("weighted_pred_flag"));
    parameters.weightedB = values.value(QStringLiteral("weighted_bipred_idc"));
    parameters.bFrames = values.value(QStringLiteral("max_num_reorder_frames"));
    parameters.qpMin = values.value(QStringLiteral("pic_init_qp_minus26"));
    parameters.chromaOffset = values.value(QStringLiteral("chroma_qp_index_offset"));
    return parameters;
}

// All fields are rendered in one line, so a QCOMPARE failure shows every differing value at once,
// and a test can look for a substring such as mustHave.
QString text(const StreamParameters &p)
{
    return QStringLiteral("valid %1 ref %2 weightp %3 weightb %4 reorder %5 qp %6 chroma %7")
        .arg(p.valid)
        .arg(p.refFrames)
        .arg(p.weightedP)
        .arg(p.weightedB)
        .arg(p.bFrames)
        .arg(p.qpMin)
        .arg(p.chromaOffset);
}

} // namespace

class TestH264Parser : public QObject
{
    Q_OBJECT

private:
    // Holds every file the tests make. It is removed together with the test object.
    QTemporaryDir m_dir;
    // The path of the 10-frame 160x96 clip. It stays empty when initTestCase returns early.
    QString m_y4m;

    // x264 encodes m_y4m with the given options into name inside m_dir. The result is an empty
    // string when x264 fails, which every caller checks with QVERIFY.
    QString stream(const QString &name, const QStringList &options)
    {
        const QString file = m_dir.filePath(name);
        QStringList arguments{QStringLiteral("--quiet")};
        arguments << options << QStringLiteral("-o") << file << m_y4m;
        return TestMedia::run(QStringLiteral("x264"), arguments) ? file : QString();
    }

    // Works like analyseToEnd but does no fill. The recorder is a child of parser, so the pointer
    // handed out through recorder is valid only while the parser lives. A timeout of 60 s gives an
    // empty list.
    static QList<int> analyse(H264Parser *parser, const QString &input, RunRecorder **recorder = nullptr)
    {
        auto *run = new RunRecorder(parser);
        run->setParent(parser);
        if (recorder)
            *recorder = run;
        parser->analyse(input);
        if (!run->wait(60000))
            return {};
        // The short extra wait lets any later queued finished signal arrive, so a second result
        // would make the comparison with {0} fail.
        QTest::qWait(50);
        return run->results;
    }

private slots:
    void initTestCase()
    {
        // When TestMedia::isIsolatedCopy() is true, nothing is checked or made here and m_y4m
        // stays empty.
        if (TestMedia::isIsolatedCopy())
            return;
        QVERIFY(m_dir.isValid());
        m_y4m = m_dir.filePath(QStringLiteral("in.y4m"));
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25",
                                "-frames:v", "10", "-pix_fmt", "yuv420p", m_y4m}));
    }

    void parameters_data()
    {
        QTest::addColumn<QStringList>("options");
        // mustHave is matched as a substring of text(), so it lists a few fields in text()'s
        // order, beyond the full equality with the trace.
        QTest::addColumn<QString>("mustHave");
        QTest::newRow("ref 5, weightp 1, 3 B-frames, chroma -2")
            << QStringList{"--ref", "5",       "--weightp", "1", "--bframes", "3", "--chroma-qp-offset",
                           "-2",    "--no-psy"}
            << QStringLiteral("weightp 1 weightb 2 reorder 2 qp -3 chroma -2");
        QTest::newRow("constant qp 20, no B-frames, no weighting")
            << QStringList{"--qp", "20", "--bframes", "0", "--weightp", "0", "--no-weightb"}
            << QStringLiteral("weightp 0 weightb 0 reorder 0 qp -6");
        QTest::newRow("interlaced") << QStringList{"--tff", "--ref", "4", "--weightp", "0"}
                                    << QStringLiteral("ref 4 weightp 0");
    }
    void parameters()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, mustHave);
        // A blank and a double quote in the name: the path is one argument, never re-split.
        const QString file = stream(QStringLiteral("in \"%1\".264").arg(QTest::currentDataTag()), options);
        QVERIFY(!file.isEmpty());

        H264Parser parser;
        RunRecorder *run = nullptr;
        // The run must end exactly once, with 0.
        QCOMPARE(analyse(&parser, file, &run), QList<int>{0});
        QVERIFY(parser.failure().isEmpty());
        // The expected values come from ffmpeg, independently of the parser. valid must hold, or
        // the comparison would be between two sets of zeros.
        const StreamParameters expected = traceHeaders(file);
        QVERIFY(expected.valid);
        QCOMPARE(text(parser.parameters()), text(expected));
        QVERIFY2(text(parser.parameters()).contains(mustHave), qPrintable(text(parser.parameters())));
        // Exactly one info line is sent for a parameter-set read.
        QCOMPARE(run->infos, QStringList{QStringLiteral("Reading the parameter sets of %1,..").arg(file)});
    }

    // x264 gives each slice the quantizer of its first macroblock: only the slice that starts a
    // picture counts, so a 4-slice stream reads like the same picture in one slice.
    void pictureQuantizers()
    {
        const QString file =
            stream(QStringLiteral("slices.264"), {"--crf", "23", "--slices", "4", "--bframes", "2"});
        QVERIFY(!file.isEmpty());
        H264Parser parser;
        auto *run = new RunRecorder(&parser);
        run->setParent(&parser);
        // The second argument makes the run read slice headers as well, which quantizers() needs.
        parser.analyse(file, true);
        QVERIFY(run->wait(60000));
        QCOMPARE(run->results, QList<int>{0});

        QByteArray errors;
        TestMedia::run(QStringLiteral("ffmpeg"),
                       {"-i", file, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"}, nullptr,
                       &errors);
        SliceQuantizers expected;
        // 26 is the base that pic_init_qp_minus26 is added to, so a trace line of -3 makes initQp
        // 23.
        int initQp = 26;
        int firstMb = 0;
        int type = 0;
        int slices = 0;
        for (const QByteArray &line : errors.split('\n')) {
            const QStringList tokens =
                QString::fromUtf8(line.mid(line.indexOf("] ") + 2)).simplified().split(' ');
            if (tokens.size() < 5 || tokens.at(tokens.size() - 2) != QLatin1String("="))
                continue;
            const QString &name = tokens.at(1);
            const int value = tokens.last().toInt();
            if (name == QLatin1String("pic_init_qp_minus26"))
                initQp = 26 + value;
            else if (name == QLatin1String("first_mb_in_slice"))
                firstMb = value;
            else if (name == QLatin1String("slice_type"))
                type = value % 5;
            else if (name == QLatin1String("slice_qp_delta") && ++slices && firstMb == 0)
                expected.add(type, initQp + value);
        }
        // 10 frames with 4 slices each give 40 slice headers, but the parser counts only the 10
        // slices that start a picture.
        QCOMPARE(slices, 40);
        QCOMPARE(parser.quantizers().slices(), 10);
        for (int t = 0; t < 3; ++t)
            QCOMPARE(parser.quantizers().average(t), expected.average(t));
    }

    void missingInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty text") << QString();
        // Both rows must give the same failure text.
        QTest::newRow("no such file") << QStringLiteral("/nonexistent/clip.264");
    }
    void missingInput()
    {
        QFETCH(QString, input);
        H264Parser parser;
        RunRecorder run(&parser);
        parser.analyse(input);
        // Reported through the event loop, nothing started.
        QVERIFY(parser.isRunning());
        // No process runs, so the result comes within a second.
        QVERIFY(run.wait(1000));
        QCOMPARE(run.results, QList<int>{-1});
        QCOMPARE(parser.failure(), QStringLiteral("Input is empty or doesn't exist!"));
        QCOMPARE(run.infos, QStringList{parser.failure()});
        QVERIFY(!parser.parameters().valid);
    }

    // An empty stream is read without complaint but gives no values.
    void emptyStream()
    {
        // A file of zero bytes, made by opening it for writing and closing it.
        const QString file = m_dir.filePath(QStringLiteral("empty.264"));
        QFile empty(file);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();

        H264Parser parser;
        RunRecorder *run = nullptr;
        // An empty stream still ends with 0, but the parameters stay invalid.
        QCOMPARE(analyse(&parser, file, &run), QList<int>{0});
        QVERIFY(!parser.parameters().valid);
        QCOMPARE(run->infos.last(), QStringLiteral("  found no parameter sets in %1").arg(file));
    }

    void notH264()
    {
        const QString file = m_dir.filePath(QStringLiteral("text.264"));
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        // Text with no 00 00 01 start code anywhere.
        text.write("no video here\n");
        text.close();

        H264Parser parser;
        RunRecorder *run = nullptr;
        // Data without a start code fails the run with -1 instead of giving empty values.
        QCOMPARE(analyse(&parser, file, &run), QList<int>{-1});
        QCOMPARE(parser.failure(),
                 QStringLiteral("%1 is not an H.264 Annex-B stream (no start code found)").arg(file));
        QCOMPARE(run->infos.last(), parser.failure());
        QVERIFY(!parser.parameters().valid);
    }

    // A damaged parameter set fails the run with its reason, and no half-read values are kept; a
    // damaged slice header fails a run that reads slices.
    void damagedUnits_data()
    {
        QTest::addColumn<int>("cutAfter"); // bytes kept of the unit, -1: the whole stream
        QTest::addColumn<bool>("slices");
        QTest::addColumn<QString>("reason");
        QTest::newRow("SPS cut short")
            << 4 << false << QStringLiteral("damaged SPS: the parameter set ends early");
        QTest::newRow("slice header cut short")
            << 2 << true << QStringLiteral("damaged slice header: the parameter set ends early");
    }
    void damagedUnits()
    {
        QFETCH(int, cutAfter);
        QFETCH(bool, slices);
        QFETCH(QString, reason);
        // No B-frames keeps the stream simple. The SPS and the first IDR slice are found by their
        // unit type.
        const QString whole = stream(QStringLiteral("whole.264"), {"--bframes", "0"});
        QVERIFY(!whole.isEmpty());
        QByteArray bytes = TestMedia::fileBytes(whole);
        // The first unit of the kind cut down to cutAfter bytes (its header byte included).
        const QByteArray code("\x00\x00\x01", 3);
        // 5 is an IDR slice and 7 an SPS, as H.264 numbers NAL unit types.
        const int type = slices ? 5 : 7;
        int at = 0;
        // Finds each start code and looks at the low five bits of the byte after it, moving one
        // byte on after each code that does not match.
        while ((at = bytes.indexOf(code, at)) >= 0 && (bytes.at(at + 3) & 0x1f) != type)
            ++at;
        QVERIFY(at >= 0);
        // The unit ends at the next start code searched for after this one, or at the end of the
        // file.
        const int next = bytes.indexOf(code, at + 3);
        // Keeps the header byte and the payload up to cutAfter bytes in all, and drops the rest of
        // the unit. For example, with at 100, next 130 and cutAfter 4, remove(107, 23) leaves
        // bytes 103 to 106.
        bytes.remove(at + 3 + cutAfter, (next < 0 ? bytes.size() : next) - at - 3 - cutAfter);
        const QString file = m_dir.filePath(QStringLiteral("damaged.264"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();

        H264Parser parser;
        auto *run = new RunRecorder(&parser);
        run->setParent(&parser);
        parser.analyse(file, slices);
        QVERIFY(run->wait(60000));
        QCOMPARE(run->results, QList<int>{-1});
        // The failure names the file, then ": ", then the reason.
        QCOMPARE(parser.failure(), file + QStringLiteral(": ") + reason);
        QVERIFY(!parser.parameters().valid);
    }

    // An abort ends the run while it reads, with finished(-1); the parser can then be destroyed.
    void abortWhileReading()
    {
        const QString file = m_dir.filePath(QStringLiteral("long.264"));
        {
            // Start codes over and over: every block holds units to walk, none of them wanted.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // 2^21 copies of a four-byte unit make 8 MiB. Type 0x0c & 0x1f is 12, filler data, so
            // every unit is walked and skipped.
            const QByteArray filler = QByteArray("\x00\x00\x01\x0c", 4).repeated(1 << 21);
            QVERIFY(out.write(filler) == filler.size());
        }
        H264Parser parser;
        RunRecorder run(&parser);
        parser.analyse(file);
        // The run is still going right after analyse, so the abort lands while the file is being
        // read.
        QVERIFY(parser.isRunning());
        parser.abort();
        QVERIFY(run.wait(10000));
        QCOMPARE(run.results, QList<int>{-1});
        QCOMPARE(parser.failure(), QStringLiteral("reading %1 was stopped").arg(file));
        // Once finished(-1) has been reported, the parser no longer counts as running, and it can
        // be destroyed at the end of the scope.
        QVERIFY(!parser.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestH264Parser)
#include "tst_h264_parser.moc"
