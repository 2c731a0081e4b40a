#include "analysers/h264_parser.h"
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QTemporaryDir>
#include <QtTest>

// Records the parser's signals as "name=value" texts in the order they arrive.
class Recorder : public QObject
{
public:
    explicit Recorder(H264Parser *parser)
    {
        connect(parser, &H264Parser::finished, this, [this] { events << QStringLiteral("finished"); });
        connect(parser, &H264Parser::sendInfo, this, [this](const QString &text) { infos << text; });
        const QList<QPair<QString, void (H264Parser::*)(int)>> values = {
            {QStringLiteral("num_ref_frames"), &H264Parser::refframes},
            {QStringLiteral("weighted_pred_flag"), &H264Parser::weightedP},
            {QStringLiteral("weighted_bipred_idc"), &H264Parser::weightedB},
            {QStringLiteral("num_reorder_frames"), &H264Parser::bframes},
            {QStringLiteral("pic_init_qp_minus26"), &H264Parser::qpMin},
            {QStringLiteral("chroma_qp_index_offset"), &H264Parser::chromaOffset},
        };
        for (const auto &value : values) {
            const QString name = value.first;
            connect(parser, value.second, this, [this, name](int number) {
                events << name + QLatin1Char('=') + QString::number(number);
            });
        }
    }
    bool waitForFinished(int timeoutMs = 60000)
    {
        return QTest::qWaitFor([this] { return events.contains(QStringLiteral("finished")); }, timeoutMs);
    }

    QStringList events;
    QStringList infos;
};

class TestH264Parser : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_y4m;

    QString stream(const QString &name, const QStringList &options)
    {
        const QString file = m_dir.filePath(name);
        QStringList arguments{QStringLiteral("--quiet")};
        arguments << options << QStringLiteral("-o") << file << m_y4m;
        return TestMedia::run(QStringLiteral("x264"), arguments) ? file : QString();
    }

    // What the six keys of the tool's dump say, in the tool's order.
    static QStringList expectedEvents(const QString &file)
    {
        QByteArray out;
        TestMedia::run(ToolLocator::executable(ToolLocator::h264Parse()), {file}, &out);
        QStringList events;
        const QStringList keys{
            QStringLiteral("num_ref_frames"),      QStringLiteral("weighted_pred_flag"),
            QStringLiteral("weighted_bipred_idc"), QStringLiteral("num_reorder_frames"),
            QStringLiteral("pic_init_qp_minus26"), QStringLiteral("chroma_qp_index_offset")};
        for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
            const QString name = line.section(QLatin1String(" : "), 0, 0);
            if (keys.contains(name))
                events << name + QLatin1Char('=') + line.section(QLatin1String(" : "), 1);
        }
        return events << QStringLiteral("finished");
    }

private slots:
    void initTestCase()
    {
        if (TestMedia::isIsolatedCopy())
            return;
        QVERIFY(m_dir.isValid());
        m_y4m = m_dir.filePath(QStringLiteral("in.y4m"));
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc2=size=160x96:rate=25"), QStringLiteral("-frames:v"),
                                QStringLiteral("10"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                                m_y4m}));
    }

    void signalsInLineOrder_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("mustHave");
        QTest::newRow("ref 5, weightp 1, 3 B-frames, chroma -2")
            << QStringList{"--ref", "5",       "--weightp", "1", "--bframes", "3", "--chroma-qp-offset",
                           "-2",    "--no-psy"}
            << QStringList{"weighted_pred_flag=1", "chroma_qp_index_offset=-2", "weighted_bipred_idc=2"};
        QTest::newRow("constant qp 20, no B-frames, no weighting")
            << QStringList{"--qp", "20", "--bframes", "0", "--weightp", "0", "--no-weightb"}
            << QStringList{"num_reorder_frames=0", "pic_init_qp_minus26=-6", "weighted_pred_flag=0",
                           "weighted_bipred_idc=0"};
        QTest::newRow("interlaced") << QStringList{"--tff", "--ref", "4", "--weightp", "0"}
                                    << QStringList{"num_ref_frames=4"};
    }
    void signalsInLineOrder()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, mustHave);
        // A blank and a double quote in the name: the path is one argument, never re-split.
        const QString file = stream(QStringLiteral("in \"%1\".264").arg(QTest::currentDataTag()), options);
        QVERIFY(!file.isEmpty());

        H264Parser parser;
        Recorder recorder(&parser);
        parser.analyse(file);
        QVERIFY(recorder.waitForFinished());
        QCOMPARE(recorder.events, expectedEvents(file));
        QCOMPARE(recorder.events.count(QStringLiteral("finished")), 1);
        for (const QString &event : mustHave)
            QVERIFY2(recorder.events.contains(event), qPrintable(event));
        QCOMPARE(recorder.infos.value(0), QStringLiteral("Analyzing %1 with h264_parse,..").arg(file));
        QCOMPARE(recorder.infos.value(1), QStringLiteral(" h264 call: \"%1\" \"%2\"")
                                              .arg(ToolLocator::executable(ToolLocator::h264Parse()), file));
    }

    void missingInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty text") << QString();
        QTest::newRow("no such file") << QStringLiteral("/nonexistent/clip.264");
    }
    void missingInput()
    {
        QFETCH(QString, input);
        H264Parser parser;
        Recorder recorder(&parser);
        parser.analyse(input);
        // Reported at once, nothing started.
        QCOMPARE(recorder.events, QStringList{QStringLiteral("finished")});
        QCOMPARE(recorder.infos, QStringList{QStringLiteral("Input is empty or doesn't exist!")});
    }

    void emptyOutput()
    {
        const QString file = m_dir.filePath(QStringLiteral("empty.264"));
        QFile empty(file);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();

        H264Parser parser;
        Recorder recorder(&parser);
        parser.analyse(file);
        QVERIFY(recorder.waitForFinished());
        QCOMPARE(recorder.events, QStringList{QStringLiteral("finished")});
        QCOMPARE(recorder.infos.last(), QStringLiteral("  got no output from h264 parse"));
    }

    void notH264()
    {
        const QString file = m_dir.filePath(QStringLiteral("text.264"));
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("no video here\n");
        text.close();

        H264Parser parser;
        Recorder recorder(&parser);
        parser.analyse(file);
        QVERIFY(recorder.waitForFinished());
        QCOMPARE(recorder.events, QStringList{QStringLiteral("finished")});
        QVERIFY2(recorder.infos.last().contains(QLatin1String("not an H.264")),
                 qPrintable(recorder.infos.last()));
    }

    // The run ends with finished() and a line naming the tool when h264_parse cannot be started.
    void toolMissing()
    {
        if (TestMedia::isIsolatedCopy())
            QSKIP("runs in the original program only");
        QByteArray output;
        const bool passed = TestMedia::runTestInIsolatedCopy(QStringLiteral("toolMissingInCopy"),
                                                             {QStringLiteral("PATH=/nonexistent")}, &output);
        QVERIFY2(passed, output.constData());
        QVERIFY2(output.contains("PASS   : TestH264Parser::toolMissingInCopy()"), output.constData());
    }
    void toolMissingInCopy()
    {
        if (!TestMedia::isIsolatedCopy())
            QSKIP("runs in an isolated copy of this program");
        // Any existing file will do: the tool is not there to read it.
        const QString input = QCoreApplication::applicationFilePath();
        H264Parser parser;
        Recorder recorder(&parser);
        parser.analyse(input);
        QVERIFY(recorder.waitForFinished(10000));
        QCOMPARE(recorder.events, QStringList{QStringLiteral("finished")});
        QVERIFY2(recorder.infos.last().contains(QLatin1String("h264_parse could not be started")),
                 qPrintable(recorder.infos.last()));
    }
};

QTEST_GUILESS_MAIN(TestH264Parser)
#include "tst_h264_parser.moc"
