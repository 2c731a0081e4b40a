#include "common/helpers.h"
#include "cutting/segment_script.h"
#include "cutting/x264_call_builder.h"

#include <QtTest>

Q_DECLARE_METATYPE(EncoderSettings)

// x264 calls and segment scripts as the frame server and x264 will read them.
class TestX264Call : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void sampleAspectRatio_data();
    void sampleAspectRatio();
    void outputFile();
    void segmentScript();
    void pathsInScriptStrings();
};

namespace {

EncoderSettings baseSettings()
{
    EncoderSettings s;
    s.profileLevel = QStringLiteral("High@L4.1");
    s.cabac = true;
    s.refFrames = 4;
    s.bFrames = 3;
    s.weightedB = 0;
    s.weightedP = 2;
    s.averageKeyFrameDistance = 48;
    s.fps = 25;
    s.aspectRatio = 1.0;
    return s;
}

} // namespace

void TestX264Call::arguments_data()
{
    QTest::addColumn<EncoderSettings>("settings");
    QTest::addColumn<QString>("expected"); // the arguments between the program and "--fps"

    QTest::newRow("matched settings")
        << baseSettings()
        << "--profile high --level 41 --vbv-bufsize 62500 --vbv-maxrate 50000 --ref 4 --bframes 3 "
           "--b-pyramid none "
           "--weightp 2 --stitchable --keyint 48 --non-deterministic --thread-input --crf 19 --demuxer avs";
    EncoderSettings translated = baseSettings();
    translated.x264Settings = QStringLiteral("--ref 2  --bframes 1");
    QTest::newRow("translated settings replace the block")
        << translated
        << "--profile high --level 41 --ref 2 --bframes 1 --non-deterministic --thread-input --crf 19 "
           "--demuxer avs";
    EncoderSettings main = baseSettings();
    main.profileLevel = QStringLiteral("Main@L3.1");
    main.cabac = false;
    main.refFrames = 0;
    main.bFrames = 0;
    main.scanOrder = QStringLiteral("tff");
    main.maxKeyInt = QStringLiteral("250");
    main.minKeyInt = QStringLiteral("25");
    main.qpMin = 3;
    main.chromaOffset = -2;
    QTest::newRow("main, interlaced, GOP bounds")
        << main
        << "--profile main --level 31 --vbv-bufsize 14000 --vbv-maxrate 14000 --no-cabac --tff --ref 1 "
           "--chroma-qp-offset -2 --bframes 0 --weightp 2 --stitchable --min-keyint 25 --keyint 250 --qpmin "
           "3 "
           "--non-deterministic --thread-input --crf 19 --demuxer avs";
    EncoderSettings unknownLevel = baseSettings();
    unknownLevel.profileLevel = QStringLiteral("High@L6");
    unknownLevel.weightedB = 2;
    QTest::newRow("unknown level")
        << unknownLevel
        << "--profile high --level 6 --ref 4 --bframes 3 --b-pyramid strict --weightp 2 "
           "--stitchable --keyint 48 --non-deterministic --thread-input --crf 19 "
           "--demuxer avs";
}

void TestX264Call::arguments()
{
    QFETCH(EncoderSettings, settings);
    QFETCH(QString, expected);
    const QString script = QStringLiteral("/tmp/a b/piece\"1.avs");
    const ToolCall call = X264CallBuilder::createX264Call(script, settings);
    const QStringList args = call.arguments;
    const int fps = args.indexOf(QStringLiteral("--fps"));
    QVERIFY(fps > 0);
    QCOMPARE(args.mid(0, fps).join(QLatin1Char(' ')), expected);
    QCOMPARE(args.at(fps + 1), QStringLiteral("25000/1000"));
    // Paths stay single arguments whatever they hold.
    QCOMPARE(args.mid(args.size() - 3),
             (QStringList{QStringLiteral("-o"), QStringLiteral("/tmp/a b/piece\"1_reencode.264"), script}));
    QVERIFY(call.text().endsWith(
        QStringLiteral("-o \"/tmp/a b/piece\"1_reencode.264\" \"/tmp/a b/piece\"1.avs\"")));
}

void TestX264Call::sampleAspectRatio_data()
{
    QTest::addColumn<double>("aspect");
    QTest::addColumn<QString>("sar");
    QTest::newRow("square") << 1.0 << QString();
    QTest::newRow("16:15") << 1.0667 << "16:15";
    QTest::newRow("fallback") << 2.5 << "2500:1000";
    QTest::newRow("too wide") << 3.5 << QString();
    QTest::newRow("40:33") << 1.2121 << "40:33";
    QTest::newRow("5760:4739") << 1.2155 << "5760:4739";
    QTest::newRow("4320:4739") << 0.9116 << "4320:4739";
    QTest::newRow("10:11") << 0.9091 << "10:11";
}

void TestX264Call::sampleAspectRatio()
{
    QFETCH(double, aspect);
    QFETCH(QString, sar);
    EncoderSettings settings = baseSettings();
    settings.aspectRatio = aspect;
    const QStringList args = X264CallBuilder::createX264Call(QStringLiteral("/t/p.avs"), settings).arguments;
    const int at = args.indexOf(QStringLiteral("--sar"));
    QCOMPARE(at < 0 ? QString() : args.at(at + 1), sar);
}

void TestX264Call::outputFile()
{
    QCOMPARE(X264CallBuilder::outputFileFor(QStringLiteral("/tmp.1/piece.avs")),
             QStringLiteral("/tmp.1/piece_reencode.264"));
    QCOMPARE(X264CallBuilder::levelMaxBitrate(QStringLiteral("1b")), 128);
    QCOMPARE(X264CallBuilder::levelMaxCpb(QStringLiteral("1b")), 350);
    QCOMPARE(X264CallBuilder::levelMaxBitrate(QStringLiteral("6")), 0);
}

void TestX264Call::segmentScript()
{
    QString error;
    const QStringList progressive = SegmentScript::lines("/t/result-001.mkv", "Trim(50,length=200)",
                                                         "progressive", "/app/libLSMASHSource.so", &error);
    QCOMPARE(progressive, (QStringList{"LoadPlugin(\"/app/libLSMASHSource.so\")",
                                       "LWLibavVideoSource(\"/t/result-001.mkv\", cache=false)", QString(),
                                       "Trim(50,length=200)"}));
    const QStringList tff = SegmentScript::lines("/t/p.mkv", "Trim(0,length=5)", "tff", "/app/p.so", &error);
    QCOMPARE(tff.at(1), QStringLiteral("LWLibavVideoSource(\"/t/p.mkv\", threads=1, cache=false)"));
    QCOMPARE(tff.at(2), QStringLiteral("AssumeTFF()"));
    QCOMPARE(SegmentScript::lines("/t/p.mkv", "x", "BFF", "/app/p.so", &error).at(2),
             QStringLiteral("AssumeBFF()"));
    QCOMPARE(SegmentScript::pathFor("/t/result-001.mkv", "/tmp/job"),
             QStringLiteral("/tmp/job/result-001.avs"));
}

void TestX264Call::pathsInScriptStrings()
{
    QString error;
    const QStringList quoted =
        SegmentScript::lines("/t/say \"hi\".mkv", "Trim(0,length=5)", "progressive", "/app/p.so", &error);
    QCOMPARE(quoted.value(1),
             QStringLiteral("LWLibavVideoSource(\"\"\"/t/say \"hi\".mkv\"\"\", cache=false)"));
    for (const QString &source :
         {QStringLiteral("/t/a\nLoadPlugin(x).mkv"), QStringLiteral("/t/a\"\"\"b.mkv"),
          QStringLiteral("/t/ends in a quote\"")}) {
        QVERIFY(
            SegmentScript::lines(source, "Trim(0,length=5)", "progressive", "/app/p.so", &error).isEmpty());
        QVERIFY(error.contains(source));
    }
}

QTEST_GUILESS_MAIN(TestX264Call)
#include "tst_x264_call.moc"
