/*
 * Tests the h264_parse tool by encoding a short synthetic clip with x264 under varied options and
 * comparing the parameter-set blocks the tool prints with those FFmpeg's trace_headers bitstream
 * filter traces for the same stream. Both outputs are reduced to one shape, a list of titled
 * blocks of name/value pairs, so they can be compared block by block and field by field.
 * initTestCase must run first: it locates the tool and writes the raw clip that every other test
 * encodes from. Further tests cover concatenated streams, per-slice quantizers, input the tool
 * refuses and a missing file.
 */
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// h264_parse against FFmpeg's trace_headers as the independent judge, on streams that x264
// makes with known settings.
class TestH264Parse : public QObject
{
    Q_OBJECT

private:
    using Field = QPair<QString, QString>;
    // One parameter set as printed: its heading line, then its name/value fields in printed order,
    // which the comparisons rely on.
    struct Block
    {
        QString title;
        QList<Field> fields;
    };

    // Holds the raw clip and every stream encoded from it for the whole test run.
    QTemporaryDir m_dir;
    // Written once in initTestCase and reused as the input of each x264 encode.
    QString m_y4m;
    QString m_tool;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Runs the tool on the stream and splits its standard output into blocks: a line without " : "
    // opens a new block, and a line with it adds a field split at the first separator, so
    // "num_ref_frames : 5" gives ("num_ref_frames", "5"). Fields printed before any heading are
    // dropped. The exit code and standard error are written only when their pointers are given.
    QList<Block> ourBlocks(const QString &stream, int *exitCode = nullptr, QByteArray *errors = nullptr)
    {
        QProcess process;
        process.start(m_tool, {stream});
        // The wait's result is not checked; a tool that hangs shows up in the caller as a wrong
        // exit code or missing blocks.
        process.waitForFinished(60000);
        if (exitCode)
            *exitCode = process.exitCode();
        if (errors)
            *errors = process.readAllStandardError();
        QList<Block> blocks;
        for (const QString &line :
             QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.isEmpty())
                continue;
            const int colon = line.indexOf(QLatin1String(" : "));
            if (colon < 0) {
                blocks << Block{line, {}};
                continue;
            }
            if (!blocks.isEmpty())
                blocks.last().fields << Field(line.left(colon), line.mid(colon + 3));
        }
        return blocks;
    }

    // The parameter sets of the stream's packets as trace_headers prints them, with FFmpeg's
    // names of the two counts mapped to ours.
    QList<Block> judgeBlocks(const QString &stream)
    {
        // trace_headers writes its trace to standard error, so that is what is captured; ffmpeg's
        // exit status is ignored and callers check that blocks were found.
        QByteArray errors;
        TestMedia::run(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-hide_banner"), QStringLiteral("-i"), stream, QStringLiteral("-c"),
                        QStringLiteral("copy"), QStringLiteral("-bsf:v"), QStringLiteral("trace_headers"),
                        QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                       nullptr, &errors);
        // Lines without the filter's tag are ffmpeg's other log output and are skipped; the tag is
        // cut off before matching the rest.
        static const QRegularExpression prefix(QStringLiteral("^\\[trace_headers @ [^\\]]*\\] "));
        // Matches a traced syntax element: bit position, name, its bits and its decimal value. For
        // "32 num_ref_frames 011 = 2" it captures "num_ref_frames" and "2".
        static const QRegularExpression fieldLine(QStringLiteral("^\\d+\\s+(\\S+)\\s+[01]+ = (-?\\d+)$"));
        QList<Block> blocks;
        // Only parameter sets traced after the first "Packet:" line are kept, so headers traced
        // before any packet do not count.
        bool inPackets = false;
        bool inParameterSet = false;
        for (QString line : QString::fromUtf8(errors).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch traced = prefix.match(line);
            if (!traced.hasMatch())
                continue;
            line = line.mid(traced.capturedLength()).trimmed();
            if (line.startsWith(QLatin1String("Packet:"))) {
                inPackets = true;
                inParameterSet = false;
                continue;
            }
            const QRegularExpressionMatch field = fieldLine.match(line);
            if (!field.hasMatch()) {
                // Any non-field line is a heading: an SPS or PPS heading turns gathering on, and
                // any other heading, such as a slice header, turns it off so its fields are not
                // collected.
                inParameterSet = line == QLatin1String("Sequence Parameter Set") ||
                                 line == QLatin1String("Picture Parameter Set");
                if (inPackets && inParameterSet)
                    blocks << Block{line, {}};
                continue;
            }
            if (!inPackets || !inParameterSet)
                continue;
            QString name = field.captured(1);
            // Trailing rbsp_ fields are dropped so both lists hold the same syntax elements.
            if (name.startsWith(QLatin1String("rbsp_")))
                continue;
            if (name == QLatin1String("max_num_ref_frames"))
                name = QStringLiteral("num_ref_frames");
            if (name == QLatin1String("max_num_reorder_frames"))
                name = QStringLiteral("num_reorder_frames");
            // blocks cannot be empty here: both flags are true only after a parameter-set heading
            // has been appended.
            blocks.last().fields << Field(name, field.captured(2));
        }
        return blocks;
    }

    // Returns the first value of the named field, searching blocks in order; the empty string
    // means no block has it.
    static QString value(const QList<Block> &blocks, const QString &name)
    {
        for (const Block &block : blocks) {
            for (const Field &field : block.fields) {
                if (field.first == name)
                    return field.second;
            }
        }
        return QString();
    }

private slots:
    // Writes 12 frames of 160x96 testsrc2 in 4:2:0 as y4m.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tool = ToolLocator::executable(ToolLocator::h264Parse());
        // The tool's path is printed on failure so a wrong location shows in the log.
        QVERIFY2(QFileInfo(m_tool).isExecutable(), qPrintable(m_tool));
        m_y4m = path(QStringLiteral("in.y4m"));
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc2=size=160x96:rate=25"), QStringLiteral("-frames:v"),
                                QStringLiteral("12"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                m_y4m}));
    }

    // Each row gives x264 options, one field and its expected value; an empty expected value
    // leaves only the full agreement with trace_headers checked.
    void agreesWithTraceHeaders_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");

        QTest::newRow("defaults") << ""
                                  << "entropy_coding_mode_flag"
                                  << "1";
        QTest::newRow("ref 5, no weightp") << "--ref 5 --weightp 0"
                                           << "num_ref_frames"
                                           << "5";
        QTest::newRow("weightp 1") << "--weightp 1"
                                   << "weighted_pred_flag"
                                   << "1";
        QTest::newRow("weightp 0") << "--weightp 0"
                                   << "weighted_pred_flag"
                                   << "0";
        QTest::newRow("no B-frames") << "--bframes 0"
                                     << "num_reorder_frames"
                                     << "0";
        QTest::newRow("3 B-frames without pyramid") << "--bframes 3 --b-pyramid none"
                                                    << "num_reorder_frames"
                                                    << "1";
        QTest::newRow("weighted bipred off") << "--no-weightb"
                                             << "weighted_bipred_idc"
                                             << "0";
        QTest::newRow("chroma qp offset -4") << "--chroma-qp-offset -4 --no-psy"
                                             << "chroma_qp_index_offset"
                                             << "-4";
        // 30 minus 26 gives 4.
        QTest::newRow("constant qp 30") << "--qp 30"
                                        << "pic_init_qp_minus26"
                                        << "4";
        // No fixed value is asserted for this row, so only agreement with trace_headers and the
        // presence of the five common fields are checked.
        QTest::newRow("qpmin 20 with crf") << "--qpmin 20 --crf 40"
                                           << "pic_init_qp_minus26"
                                           << "";
        QTest::newRow("interlaced tff") << "--tff"
                                        << "mb_adaptive_frame_field_flag"
                                        << "1";
        QTest::newRow("baseline, poc type 2") << "--profile baseline"
                                              << "pic_order_cnt_type"
                                              << "2";
        QTest::newRow("custom scaling lists")
            << "--cqm4 6,13,20,28,13,20,28,32,20,28,32,37,28,32,37,42 --cqm8 "
               "6,10,13,16,18,23,25,27,10,11,16,18,23,25,27,29,13,16,18,23,25,27,29,31,16,18,23,25,27,29,31,"
               "33,"
               "18,23,25,27,29,31,33,36,23,25,27,29,31,33,36,38,25,27,29,31,33,36,38,40,27,29,31,33,36,38,40,"
               "42"
            << "pic_scaling_matrix_present_flag"
            << "1";
        QTest::newRow("jvt matrix") << "--cqm jvt"
                                    << "pic_scaling_list_present_flag[7]"
                                    << "0";
        QTest::newRow("hrd") << "--nal-hrd vbr --vbv-maxrate 500 --vbv-bufsize 1000"
                             << "nal_hrd_parameters_present_flag"
                             << "1";
        QTest::newRow("4:4:4 with scaling lists") << "--output-csp i444 --cqm jvt"
                                                  << "chroma_format_idc"
                                                  << "3";
        QTest::newRow("full range colour")
            << "--range pc --colorprim bt709 --transfer bt709 --colormatrix bt709"
            << "colour_primaries"
            << "1";
        // sar_width must be 7, the first number of the 7:3 ratio passed to --sar.
        QTest::newRow("sar 255") << "--sar 7:3"
                                 << "sar_width"
                                 << "7";
    }
    void agreesWithTraceHeaders()
    {
        QFETCH(QString, options);
        QFETCH(QString, field);
        QFETCH(QString, expected);

        // The stream is named after the row tag with spaces turned into underscores, so "weightp
        // 1" writes "weightp_1.264" and each row keeps its own file.
        const QString stream = path(QStringLiteral("%1.264").arg(QTest::currentDataTag()).replace(' ', '_'));
        QStringList arguments{QStringLiteral("--quiet"), QStringLiteral("--threads"), QStringLiteral("1")};
        // Options are split on single spaces, so no option value may contain one; the scaling-list
        // row's lists are comma-separated and pass through as single arguments.
        arguments << options.split(QLatin1Char(' '), Qt::SkipEmptyParts) << QStringLiteral("-o") << stream
                  << m_y4m;
        QByteArray errors;
        QVERIFY2(TestMedia::run(QStringLiteral("x264"), arguments, nullptr, &errors), errors.constData());

        int exitCode = -1;
        const QList<Block> ours = ourBlocks(stream, &exitCode);
        QCOMPARE(exitCode, 0);
        const QList<Block> judge = judgeBlocks(stream);
        QVERIFY(!judge.isEmpty());
        // Count, titles and every field in order must match, so any field the tool adds, omits,
        // renames or prints in another order fails the row.
        QCOMPARE(ours.size(), judge.size());
        for (int i = 0; i < ours.size(); ++i) {
            QCOMPARE(ours.at(i).title, judge.at(i).title);
            QCOMPARE(ours.at(i).fields, judge.at(i).fields);
        }
        // These five fields must be present in every stream, whatever the options.
        for (const QString &key :
             {QStringLiteral("num_ref_frames"), QStringLiteral("weighted_pred_flag"),
              QStringLiteral("weighted_bipred_idc"), QStringLiteral("pic_init_qp_minus26"),
              QStringLiteral("chroma_qp_index_offset")})
            QVERIFY2(!value(ours, key).isEmpty(), qPrintable(key));
        if (!expected.isEmpty())
            QCOMPARE(value(ours, field), expected);
    }

    // Two streams joined byte by byte, as the smart-cut join feeds them: every parameter set
    // is printed in stream order with its own values.
    void joinedStreams()
    {
        const QString first = path(QStringLiteral("first.264"));
        const QString second = path(QStringLiteral("second.264"));
        // Plain first encode with default settings; its PPS gives chroma_qp_index_offset 0.
        QVERIFY(TestMedia::run(QStringLiteral("x264"), {QStringLiteral("--quiet"), QStringLiteral("--no-psy"),
                                                        QStringLiteral("-o"), first, m_y4m}));
        // The second encode changes chroma offset, reference count and weightp so its parameter
        // sets differ from the first's.
        QVERIFY(TestMedia::run(QStringLiteral("x264"),
                               {QStringLiteral("--quiet"), QStringLiteral("--no-psy"),
                                QStringLiteral("--chroma-qp-offset"), QStringLiteral("-3"),
                                QStringLiteral("--ref"), QStringLiteral("5"), QStringLiteral("--weightp"),
                                QStringLiteral("0"), QStringLiteral("-o"), second, m_y4m}));
        QFile a(first);
        QFile b(second);
        QFile joined(path(QStringLiteral("joined.264")));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) &&
                joined.open(QIODevice::WriteOnly));
        // Plain byte concatenation: the first file's parameter sets come before the second's in
        // the joined stream.
        joined.write(a.readAll() + b.readAll());
        joined.close();

        const QList<Block> ours = ourBlocks(joined.fileName());
        // Four blocks: the first stream's SPS and PPS, then the second's; so block 1 is the first
        // PPS, block 2 the second SPS and block 3 the second PPS.
        QCOMPARE(ours.size(), 4);
        QCOMPARE(ours.at(0).title, QStringLiteral("Sequence Parameter Set"));
        QCOMPARE(ours.at(3).title, QStringLiteral("Picture Parameter Set"));
        // Wrapping one block in a list confines the lookup to that block instead of finding the
        // first match anywhere.
        QCOMPARE(value({ours.at(1)}, QStringLiteral("chroma_qp_index_offset")), QStringLiteral("0"));
        QCOMPARE(value({ours.at(3)}, QStringLiteral("chroma_qp_index_offset")), QStringLiteral("-3"));
        QCOMPARE(value({ours.at(2)}, QStringLiteral("num_ref_frames")), QStringLiteral("5"));
        const QList<Block> judge = judgeBlocks(joined.fileName());
        // The tool's blocks must also match the trace field for field in this joined stream.
        QCOMPARE(ours.size(), judge.size());
        for (int i = 0; i < ours.size(); ++i)
            QCOMPARE(ours.at(i).fields, judge.at(i).fields);
    }

    // The slice quantizers, through every branch of the slice header before slice_qp_delta:
    // field and MBAFF order counts, IDR ids, reference list changes, weight tables, marking.
    void sliceQuantizers_data()
    {
        QTest::addColumn<QString>("options");
        // Each row is a set of x264 options; the test compares slice quantizers only.
        QTest::newRow("defaults: weight tables, B-pyramid") << "--ref 3";
        QTest::newRow("4 slices, strict pyramid") << "--slices 4 --b-pyramid strict --bframes 3";
        QTest::newRow("interlaced bff") << "--bff --ref 2";
        QTest::newRow("baseline, cavlc") << "--profile baseline --ref 2";
        QTest::newRow("constant qp, open gop") << "--qp 33 --open-gop --keyint 5 --bframes 2";
        QTest::newRow("implicit bipred off, weightp 1") << "--no-weightb --weightp 1 --bframes 1";
    }
    void sliceQuantizers()
    {
        QFETCH(QString, options);
        // One file shared by every row, overwritten by each encode.
        const QString stream = path(QStringLiteral("slices.264"));
        QStringList arguments{QStringLiteral("--quiet"), QStringLiteral("--threads"), QStringLiteral("1")};
        arguments << options.split(QLatin1Char(' '), Qt::SkipEmptyParts) << QStringLiteral("-o") << stream
                  << m_y4m;
        QVERIFY(TestMedia::run(QStringLiteral("x264"), arguments));

        QProcess process;
        // With --slices the tool also prints slice headers; each slice becomes
        // "slice_type/slice_qp", for example "0/30".
        process.start(m_tool, {QStringLiteral("--slices"), stream});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QStringList ours;
        QString type;
        for (const QString &line :
             QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            // 13 and 11 are the lengths of the "slice_type : " and "slice_qp : " prefixes.
            if (line.startsWith(QLatin1String("slice_type : ")))
                type = line.mid(13);
            else if (line.startsWith(QLatin1String("slice_qp : ")))
                ours << type + QLatin1Char('/') + line.mid(11);
        }

        QByteArray errors;
        TestMedia::run(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-hide_banner"), QStringLiteral("-i"), stream, QStringLiteral("-c"),
                        QStringLiteral("copy"), QStringLiteral("-bsf:v"), QStringLiteral("trace_headers"),
                        QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                       nullptr, &errors);
        // Anchored after the "] " of the trace tag rather than at the line start, and gathered
        // from every header, slices included.
        static const QRegularExpression fieldLine(QStringLiteral("\\] \\d+\\s+(\\S+)\\s+[01]+ = (-?\\d+)$"));
        QStringList judge;
        // Slice QP is 26 + pic_init_qp_minus26 + slice_qp_delta from the most recently traced PPS:
        // with 4 and -2 that is 28.
        int initQp = 26;
        for (const QString &line : QString::fromUtf8(errors).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch field = fieldLine.match(line.trimmed());
            if (!field.hasMatch())
                continue;
            const QString name = field.captured(1);
            const int value = field.captured(2).toInt();
            // type, left over from the tool's loop, is reassigned here from each traced slice_type
            // before its delta is read.
            if (name == QLatin1String("pic_init_qp_minus26"))
                initQp = 26 + value;
            else if (name == QLatin1String("slice_type"))
                type = QString::number(value);
            else if (name == QLatin1String("slice_qp_delta"))
                judge << type + QLatin1Char('/') + QString::number(initQp + value);
        }
        // The 12-frame clip gives at least 12 slices, so an empty or cut-short trace cannot pass
        // as an equal list.
        QVERIFY(judge.size() >= 12);
        QCOMPARE(ours, judge);
    }

    // Rows give file bytes, the exit code and a fragment of standard error; an empty fragment
    // means success with no output and no errors.
    void refusedInput_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << QByteArray("1\n00:00:00,500 --> 00:00:01,000\nHello\n") << 1
                              << "no start code";
        QTest::newRow("start codes, no parameter set")
            << QByteArray::fromHex("0000000165888400ff0000000141e0") << 1
            << "no sequence or picture parameter set";
        QTest::newRow("truncated SPS") << QByteArray::fromHex("0000000167640016") << 1 << "damaged SPS";
        QTest::newRow("empty file") << QByteArray() << 0 << "";
    }
    void refusedInput()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // One file reused by each row; Truncate drops the previous row's bytes.
        const QString file = path(QStringLiteral("refused.bin"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        out.close();

        int code = -1;
        QByteArray errors;
        const QList<Block> blocks = ourBlocks(file, &code, &errors);
        QCOMPARE(code, exitCode);
        // For the empty file the tool must stay silent on both streams.
        if (message.isEmpty()) {
            QVERIFY(errors.isEmpty());
            QVERIFY(blocks.isEmpty());
        } else {
            // Standard error is printed on failure so a wrong message shows in the log.
            QVERIFY2(errors.contains(message.toUtf8()), errors.constData());
        }
    }

    void missingFile()
    {
        // code starts at 0 rather than 1, so the comparison passes only if the tool actually
        // returns 1.
        int code = 0;
        QByteArray errors;
        ourBlocks(path(QStringLiteral("missing.264")), &code, &errors);
        QCOMPARE(code, 1);
        QVERIFY(errors.contains("cannot open"));
    }
};

// A QCoreApplication is enough: the tests start processes and read files but show no windows.
QTEST_GUILESS_MAIN(TestH264Parse)
#include "tst_h264_parse.moc"
