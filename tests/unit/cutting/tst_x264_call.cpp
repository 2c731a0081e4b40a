/*
 * Tests X264CallBuilder, which turns EncoderSettings into the argument list of an x264 call that
 * re-encodes a segment script, and SegmentScript, which writes those scripts. Rows fix the exact
 * arguments for three kinds of input: settings typed by hand, option text read from the stream and
 * filtered through translateEncodingSettings, and values taken from the parameter sets. Other rows
 * cover frame rate, sample aspect, threads, output naming, level limits and how paths are quoted
 * or refused in scripts. Most rows start from baseSettings and change a few fields.
 */
#include "analysers/translate_encoding_settings.h"
#include "common/helpers.h"
#include "cutting/segment_script.h"
#include "cutting/x264_call_builder.h"

#include <QtTest>

// Registers EncoderSettings so that whole settings can pass through QTest data columns.
Q_DECLARE_METATYPE(EncoderSettings)

// x264 calls and segment scripts as the frame server and x264 will read them.
class TestX264Call : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void frameRate_data();
    void frameRate();
    void settingsFromTheStream_data();
    void settingsFromTheStream();
    void sampleAspectRatio_data();
    void sampleAspectRatio();
    void fromTheParameterSets_data();
    void fromTheParameterSets();
    void threads_data();
    void threads();
    void outputFile();
    void segmentScript();
    void pathsInScriptStrings();
};

namespace {

// High 4.1 with CABAC, 4 references, 3 B-frames, weighted B off, weighted P 2, a 48-frame key
// interval, 25 fps and square pixels: the settings that most rows alter.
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
    s.frameRate = Rational(25, 1);
    s.aspectRatio = 1.0;
    return s;
}

} // namespace

void TestX264Call::arguments_data()
{
    QTest::addColumn<EncoderSettings>("settings");
    QTest::addColumn<QString>("expected"); // the arguments between the program and "--fps"

    // Level 4.1 supplies the VBV buffer and rate, and weighted B 0 gives --no-weightb.
    QTest::newRow("matched settings")
        << baseSettings()
        << "--profile high --level 41 --vbv-bufsize 62500 --vbv-maxrate 50000 --ref 4 --bframes 3 "
           "--b-pyramid normal --no-weightb "
           "--weightp 2 --stitchable --keyint 48 --non-deterministic --thread-input --crf 19 --demuxer avs";
    EncoderSettings translated = baseSettings();
    // Non-empty option text takes the place of everything from the VBV to the key interval.
    // Profile, level and the fixed tail remain, and the double space splits like a single one.
    translated.x264Settings = QStringLiteral("--ref 2  --bframes 1");
    QTest::newRow("translated settings replace the block")
        << translated
        << "--profile high --level 41 --ref 2 --bframes 1 --non-deterministic --thread-input --crf 19 "
           "--demuxer avs";
    EncoderSettings main = baseSettings();
    main.profileLevel = QStringLiteral("Main@L3.1");
    main.cabac = false;
    // Zero references and zero B-frames show as --ref 1 and --bframes 0, with no pyramid and no
    // weighted B. Top field first adds --tff, and the key-interval bounds come through as given.
    main.refFrames = 0;
    main.bFrames = 0;
    main.scanOrder = ScanOrder::TopFieldFirst;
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
    EncoderSettings garbled = baseSettings();
    // Text appended to the level removes the level and, with it, the VBV, while the profile
    // survives. An invalid maximum key interval and a negative minimum leave no --keyint at all,
    // not even the 48 from the average.
    garbled.profileLevel = QStringLiteral("High@L4.1 --dump-yuv x");
    garbled.maxKeyInt = QStringLiteral("250 --dump-yuv x");
    garbled.minKeyInt = QStringLiteral("-5");
    QTest::newRow("stream values that are no level or GOP size")
        << garbled
        << "--profile high --ref 4 --bframes 3 --b-pyramid normal --no-weightb --weightp 2 --stitchable "
           "--non-deterministic "
           "--thread-input --crf 19 --demuxer avs";
    EncoderSettings unknownLevel = baseSettings();
    // Level 6 has no limits in the builder, so it is passed on without a VBV. Weighted B 2 drops
    // --no-weightb.
    unknownLevel.profileLevel = QStringLiteral("High@L6");
    unknownLevel.weightedB = 2;
    QTest::newRow("unknown level")
        << unknownLevel
        << "--profile high --level 6 --ref 4 --bframes 3 --b-pyramid normal --weightp 2 "
           "--stitchable --keyint 48 --non-deterministic --thread-input --crf 19 "
           "--demuxer avs";
}

void TestX264Call::arguments()
{
    QFETCH(EncoderSettings, settings);
    QFETCH(QString, expected);
    // The script path holds a space and a quote, to show how the output name and the printed call
    // treat them.
    const QString script = QStringLiteral("/tmp/a b/piece\"1.avs");
    const ToolCall call = X264CallBuilder::createX264Call(script, settings);
    const QStringList args = call.arguments;
    const int fps = args.indexOf(QStringLiteral("--fps"));
    QVERIFY(fps > 0);
    QCOMPARE(args.mid(0, fps).join(QLatin1Char(' ')), expected);
    QCOMPARE(args.at(fps + 1), QStringLiteral("25/1"));
    // Paths stay single arguments whatever they hold.
    QCOMPARE(args.mid(args.size() - 3),
             (QStringList{QStringLiteral("-o"), QStringLiteral("/tmp/a b/piece\"1_reencode.264"), script}));
    // text() wraps each path in double quotes and leaves the inner quote as it is.
    QVERIFY(call.text().endsWith(
        QStringLiteral("-o \"/tmp/a b/piece\"1_reencode.264\" \"/tmp/a b/piece\"1.avs\"")));
}

// x264 gets the source's exact rate, also where it is no common one (48000/1001 once went as 4795205/100000).
void TestX264Call::frameRate_data()
{
    QTest::addColumn<QString>("rate");
    for (const char *rate : {"24000/1001", "25/1", "30000/1001", "48000/1001", "50/1", "60000/1001"})
        QTest::newRow(rate) << rate;
}

void TestX264Call::frameRate()
{
    QFETCH(QString, rate);
    EncoderSettings settings = baseSettings();
    // The rate must keep its numerator and denominator as written, so the argument reads back as
    // the row's own text.
    settings.frameRate = Rational::fromText(rate);
    const QStringList args = X264CallBuilder::createX264Call(QStringLiteral("/t/p.avs"), settings).arguments;
    const int at = args.indexOf(QStringLiteral("--fps"));
    QVERIFY(at > 0);
    QCOMPARE(args.at(at + 1), rate);
}

// Encoder settings are read from the stream (SEI or a Matroska tag) and go through the translation:
// only options on the allow-list with a valid value reach x264; the rest is named in a warning.
void TestX264Call::settingsFromTheStream_data()
{
    QTest::addColumn<QString>("tag");         // as the stream holds it
    QTest::addColumn<QString>("translated");  // or, when set, the options text as handed over
    QTest::addColumn<QString>("expected");    // the arguments between "--level 41" and "--non-deterministic"
    QTest::addColumn<QStringList>("dropped"); // each named by one warning

    // qcomp keeps its number, while the option hidden in its value is dropped as one setting.
    QTest::newRow("embedded option in a value")
        << "cabac=1 / ref=3 / qcomp=0.60 --dump-yuv pwned.yuv / bframes=3" << QString()
        << "--cabac --ref 3 --qcomp 0.60 --bframes 3" << QStringList{"--dump-yuv pwned.yuv"};
    QTest::newRow("corrupt number") << "cabac=1 / ref=3 / qcomp=0.6Q / bframes=3" << QString()
                                    << "--cabac --ref 3 --bframes 3" << QStringList{"--qcomp 0.6Q"};
    // b_pyramid=2 and direct=3 map to the names normal and auto. deblock's leading enable flag is
    // not passed on, so the dropped setting reads -7:0.
    QTest::newRow("out of range and unknown words")
        << "ref=99 / bframes=-1 / me=evil / b_pyramid=2 / deblock=1:-7:0 / direct=3" << QString()
        << "--b-pyramid normal --direct auto"
        << QStringList{"--ref 99", "--bframes -1", "--me evil", "--deblock -7:0"};
    QTest::newRow("interlaced value makes an option")
        << "interlaced=dump-yuv / interlaced=tff" << QString() << "--tff" << QStringList{"--dump-yuv"};
    // The analyse flags 0x3:0x113 map to a partition list, and aq=1:1.00 maps to a mode and a
    // strength.
    QTest::newRow("valid pairs and lists")
        << "deblock=1:-1:-1 / psy_rd=1.00:0.15 / analyse=0x3:0x113 / aq=1:1.00" << QString()
        << "--deblock -1:-1 --psy-rd 1.00:0.15 --partitions i4x4,i8x8,p8x8,b8x8 --aq-mode 1 --aq-strength "
           "1.00"
        << QStringList();
    // The builder sets these options itself, so the stream may not give them, even with valid
    // values.
    QTest::newRow("options that are ours only")
        << QString() << "--crf 0 --demuxer lavf --output /tmp/x.264 --profile baseline --fps 1/1 --ref 2"
        << "--ref 2"
        << QStringList{"--crf 0", "--demuxer lavf", "--output /tmp/x.264", "--profile baseline", "--fps 1/1"};
    // Words that follow an option without belonging to it are dropped together with it: -o
    // /tmp/x.264 goes with --dump-yuv, and 3 goes with --ref 2.
    QTest::newRow("option-like values and stray words")
        << QString() << "--keyint --dump-yuv x.yuv -o /tmp/x.264 --ref 2 3 --no-cabac 1 --bframes 1"
        << "--bframes 1"
        << QStringList{"--keyint", "--dump-yuv x.yuv -o /tmp/x.264", "--ref 2 3", "--no-cabac 1"};
    QTest::newRow("line breaks and tabs separate") << QString() << "--me\thex\n--output\r\nx.264 --subme 7"
                                                   << "--me hex --subme 7" << QStringList{"--output x.264"};
    // Single-dash names, --name=value and bare dashes are all refused, which leaves no option at
    // all.
    QTest::newRow("short option names are no names") << QString() << "-r 3 --ref=4 --- --"
                                                     << "" << QStringList{"-r 3", "--ref=4", "---", "--"};
}

void TestX264Call::settingsFromTheStream()
{
    QFETCH(QString, tag);
    QFETCH(QString, translated);
    QFETCH(QString, expected);
    QFETCH(QStringList, dropped);

    EncoderSettings settings = baseSettings();
    // An empty translated column means the row gives a tag, which goes through the same
    // translation the program uses.
    settings.x264Settings = translated.isEmpty() ? translateEncodingSettings(tag) : translated;
    QStringList warnings;
    const QStringList args =
        X264CallBuilder::createX264Call(QStringLiteral("/t/p.avs"), settings, &warnings).arguments;
    // The whole list is compared: profile and level from baseSettings, the surviving options in
    // place of the usual block, then the fixed tail with rate control, demuxer, frame rate, output
    // and script.
    QStringList want{"--profile", "high", "--level", "41"};
    want << expected.split(' ', Qt::SkipEmptyParts) << QStringList{"--non-deterministic",
                                                                   "--thread-input",
                                                                   "--crf",
                                                                   "19",
                                                                   "--demuxer",
                                                                   "avs",
                                                                   "--fps",
                                                                   "25/1",
                                                                   "-o",
                                                                   "/t/p_reencode.264",
                                                                   "/t/p.avs"};
    QCOMPARE(args, want);
    QCOMPARE(warnings.size(), dropped.size());
    // Each dropped setting must appear in double quotes in some warning, and the counts must
    // match, so nothing else may warn.
    for (const QString &setting : dropped)
        QVERIFY2(!warnings.filter('"' + setting + '"').isEmpty(), qPrintable(warnings.join('\n')));
}

void TestX264Call::sampleAspectRatio_data()
{
    QTest::addColumn<double>("aspect");
    QTest::addColumn<QString>("sar");
    QTest::newRow("square") << 1.0 << QString();
    // 1.0667 is written as 16:15. 2.5 matches no listed ratio and falls back to thousandths, while
    // 3.5 gives no --sar at all.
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

// What h264_parse read decides profile, level and the video description; the quantizer matched to
// the source's slices decides the rate control.
void TestX264Call::fromTheParameterSets_data()
{
    QTest::addColumn<EncoderSettings>("settings");
    QTest::addColumn<QString>("present"); // options that must be in the call, in this order
    QTest::addColumn<QStringList>("absent");

    EncoderSettings plain = baseSettings();
    plain.parameters.valid = true;
    // Profile idc 77 reads as main, and level idc 30 passes as 30. The row expects --no-cabac and
    // --no-8x8dct, and aspect idc 255 takes the explicit 46:45.
    plain.parameters.profileIdc = 77;
    plain.parameters.levelIdc = 30;
    plain.parameters.cabac = 0;
    plain.parameters.aspectRatioPresent = 1;
    plain.parameters.aspectRatioIdc = 255;
    plain.parameters.sarWidth = 46;
    plain.parameters.sarHeight = 45;
    plain.bFrames = 1;
    plain.weightedB = 2;
    // Rows with a VBV get --crf, here 16 from quantizer 18. Rows without one get --qp with the
    // quantizer itself.
    plain.qp = 18;
    QTest::newRow("no settings: tools from the parameter sets")
        << plain
        << "--profile main --level 30 --vbv-bufsize 10000 --vbv-maxrate 10000 --no-cabac --no-8x8dct --ref 4 "
           "--bframes 3 --b-pyramid none --weightp 2 --stitchable --keyint 48 --non-deterministic "
           "--thread-input --crf 16 --demuxer avs --fps 25/1 --sar 46:45"
        << QStringList{"--qp", "--no-weightb", "--colorprim", "--range"};

    EncoderSettings colour = baseSettings();
    colour.x264Settings = QStringLiteral("--bframes 3 --b-pyramid strict --slices 4");
    colour.parameters.valid = true;
    colour.parameters.profileIdc = 100;
    // Level idc 9 is written as 1b. The H.264 VUI codes give aspect 4:3 for 14, ntsc for format 2,
    // and bt709, iec61966-2-1 and smpte170m for 1, 13 and 6. Full range sets both the input and
    // the output range to pc.
    colour.parameters.levelIdc = 9;
    colour.parameters.aspectRatioPresent = 1;
    colour.parameters.aspectRatioIdc = 14;
    colour.parameters.videoSignalPresent = 1;
    colour.parameters.videoFormat = 2;
    colour.parameters.fullRange = 1;
    colour.parameters.colourPresent = 1;
    colour.parameters.colourPrimaries = 1;
    colour.parameters.transfer = 13;
    colour.parameters.matrix = 6;
    colour.parameters.chromaLocPresent = 1;
    colour.parameters.chromaLocTop = 2;
    colour.qp = 21;
    // The signalled 4:3 wins over the display aspect set here.
    colour.aspectRatio = 1.7778;
    QTest::newRow("settings, colour, full range, level 1b")
        << colour
        << "--profile high --level 1b --bframes 3 --b-pyramid strict --slices 4 --non-deterministic "
           "--thread-input --qp 21 --demuxer avs --fps 25/1 --sar 4:3 --videoformat ntsc --input-range "
           "pc "
           "--range pc --colorprim bt709 --transfer iec61966-2-1 --colormatrix smpte170m --chromaloc 2"
        << QStringList{"--crf", "--vbv-maxrate"};

    // A copy of colour with the signalling flags off. Primaries code 99, with the colour flag
    // still set, brings no --colorprim either.
    EncoderSettings square = colour;
    square.parameters.aspectRatioPresent = 0;
    square.parameters.videoSignalPresent = 0;
    square.parameters.chromaLocPresent = 0;
    square.parameters.colourPrimaries = 99;
    QTest::newRow("nothing signalled: nothing added, not the display aspect either")
        << square << "--qp 21 --demuxer avs --fps 25/1 -o"
        << QStringList{"--sar", "--range", "--colorprim", "--videoformat"};

    // x264's --qp at 10 bits counts 12 below the slice quantizers (QpBdOffset); --crf does not.
    EncoderSettings tenBit = square;
    // Quantizer 21 at 10 bits becomes --qp 33, which is 21 plus the offset of 12.
    tenBit.bitDepth = 10;
    QTest::newRow("10-bit: the quantizer on x264's scale")
        << tenBit << "--qp 33 --demuxer avs" << QStringList{"--crf"};
    EncoderSettings tenBitVbv = plain;
    tenBitVbv.bitDepth = 10;
    QTest::newRow("10-bit under a VBV: the rate factor on the 8-bit scale")
        << tenBitVbv << "--crf 16 --demuxer avs" << QStringList{"--qp"};

    // A lossless source (High 4:4:4 Predictive, transform bypass) gets lossless edges whatever the
    // quantizer, the VBV or the bit depth say: x264 writes them only in High 4:4:4 Predictive.
    EncoderSettings lossless = plain;
    // Profile idc 244 with transform bypass gives --profile high444 and --qp 0, and the VBV of the
    // plain row is kept.
    lossless.parameters.profileIdc = 244;
    lossless.parameters.transformBypass = 1;
    lossless.lossless = true;
    QTest::newRow("lossless source")
        << lossless
        << "--profile high444 --level 30 --vbv-bufsize 10000 --vbv-maxrate 10000 "
           "--no-cabac --no-8x8dct --ref 4 --bframes 3 --b-pyramid none --weightp 2 "
           "--stitchable --keyint 48 --non-deterministic --thread-input --qp 0 "
           "--demuxer avs"
        << QStringList{"--crf"};
    EncoderSettings losslessTenBit = lossless;
    losslessTenBit.bitDepth = 10;
    // A slice quantizer of -12 at 10 bits is the lossless point, 0 on x264's scale. --output-depth
    // 10 follows the profile, which stays high444 rather than high10.
    losslessTenBit.qp = -12;
    QTest::newRow("lossless 10-bit source")
        << losslessTenBit << "--profile high444 --output-depth 10 --level 30"
        << QStringList{"--crf", "high10"};
    QTest::newRow("lossless 10-bit source: its quantizer")
        << losslessTenBit << "--qp 0 --demuxer avs" << QStringList{"--crf"};
}

void TestX264Call::fromTheParameterSets()
{
    QFETCH(EncoderSettings, settings);
    QFETCH(QString, present);
    QFETCH(QStringList, absent);
    QStringList warnings;
    const QStringList args =
        X264CallBuilder::createX264Call(QStringLiteral("/t/p.avs"), settings, &warnings).arguments;
    const QString joined = args.join(QLatin1Char(' '));
    // present is matched as a substring of the joined call, so its options must stand next to each
    // other and in that order. absent is matched against whole arguments, so --qp does not match
    // --qpmin.
    QVERIFY2(joined.contains(present), qPrintable(joined));
    for (const QString &option : absent)
        QVERIFY2(!args.contains(option), qPrintable(option));
    // No row here may produce a warning.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
}

void TestX264Call::threads_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<QString>("translated");
    QTest::addColumn<QStringList>("expected"); // what follows "--thread-input" up to the rate control

    QTest::newRow("x264's own choice") << 0 << QString() << QStringList();
    // One thread asks for --threads 1 right after --thread-input.
    QTest::newRow("side by side: one thread") << 1 << QString() << QStringList{"--threads", "1"};
    // One slice per thread: the source's slice count is not ours to change.
    QTest::newRow("sliced threads keep x264's count") << 1 << "--sliced-threads --ref 2" << QStringList();
    // A thread count in the stream's options is dropped, so x264 chooses the count.
    QTest::newRow("the stream's settings cannot choose") << 0 << "--threads 16 --ref 2" << QStringList();
}

void TestX264Call::threads()
{
    QFETCH(int, threads);
    QFETCH(QString, translated);
    QFETCH(QStringList, expected);

    EncoderSettings settings = baseSettings();
    settings.threads = threads;
    settings.x264Settings = translated;
    QStringList warnings;
    const QStringList args =
        X264CallBuilder::createX264Call(QStringLiteral("/t/p.avs"), settings, &warnings).arguments;
    const int from = args.indexOf(QStringLiteral("--thread-input")) + 1;
    QVERIFY(from > 0);
    QCOMPARE(args.mid(from, args.indexOf(QStringLiteral("--crf")) - from), expected);
    // Counting over the whole list catches a --threads anywhere else, such as inside the option
    // block.
    QCOMPARE(args.count(QStringLiteral("--threads")), expected.isEmpty() ? 0 : 1);
}

void TestX264Call::outputFile()
{
    // The .avs suffix is replaced, and a name without it just gains _reencode.264. The dot in the
    // folder name is left alone.
    QCOMPARE(X264CallBuilder::outputFileFor(QStringLiteral("/tmp.1/piece.avs")),
             QStringLiteral("/tmp.1/piece_reencode.264"));
    QCOMPARE(X264CallBuilder::outputFileFor(QStringLiteral("/tmp.1/piece")),
             QStringLiteral("/tmp.1/piece_reencode.264"));
    // A relative name starting with a dash stays a file for x264.
    const QStringList dashed =
        X264CallBuilder::createX264Call(QStringLiteral("-x.avs"), baseSettings()).arguments;
    // A relative name that starts with a dash gets ./ in front, for both the output and the
    // script.
    QCOMPARE(dashed.mid(dashed.size() - 3), (QStringList{"-o", "./-x_reencode.264", "./-x.avs"}));
    // Level 1b has its own limits, 128 and 350, and a level with no entry gives 0.
    QCOMPARE(X264CallBuilder::levelMaxBitrate(QStringLiteral("1b")), 128);
    QCOMPARE(X264CallBuilder::levelMaxCpb(QStringLiteral("1b")), 350);
    QCOMPARE(X264CallBuilder::levelMaxBitrate(QStringLiteral("6")), 0);
}

void TestX264Call::segmentScript()
{
    QString error;
    const QStringList progressive =
        SegmentScript::lines("/t/result-001.mkv", "Trim(50,length=200)", ScanOrder::Progressive,
                             "/app/libLSMASHSource.so", &error);
    // Progressive sources get an empty third line, where interlaced ones get AssumeTFF or
    // AssumeBFF.
    QCOMPARE(progressive, (QStringList{"LoadPlugin(\"/app/libLSMASHSource.so\")",
                                       "LWLibavVideoSource(\"/t/result-001.mkv\", cache=false)", QString(),
                                       "Trim(50,length=200)"}));
    const QStringList tff =
        SegmentScript::lines("/t/p.mkv", "Trim(0,length=5)", ScanOrder::TopFieldFirst, "/app/p.so", &error);
    // Interlaced sources also decode with threads=1.
    QCOMPARE(tff.at(1), QStringLiteral("LWLibavVideoSource(\"/t/p.mkv\", threads=1, cache=false)"));
    QCOMPARE(tff.at(2), QStringLiteral("AssumeTFF()"));
    QCOMPARE(SegmentScript::lines("/t/p.mkv", "x", ScanOrder::BottomFieldFirst, "/app/p.so", &error).at(2),
             QStringLiteral("AssumeBFF()"));
    // The script takes the segment's base name with .avs, inside the job folder.
    QCOMPARE(SegmentScript::pathFor("/t/result-001.mkv", "/tmp/job"),
             QStringLiteral("/tmp/job/result-001.avs"));
}

void TestX264Call::pathsInScriptStrings()
{
    QString error;
    const QStringList quoted = SegmentScript::lines("/t/say \"hi\".mkv", "Trim(0,length=5)",
                                                    ScanOrder::Progressive, "/app/p.so", &error);
    QCOMPARE(quoted.value(1),
             QStringLiteral("LWLibavVideoSource(\"\"\"/t/say \"hi\".mkv\"\"\", cache=false)"));
    // A line break that would start a new script line, an embedded triple quote and a trailing
    // quote each give no lines and an error that names the path.
    for (const QString &source :
         {QStringLiteral("/t/a\nLoadPlugin(x).mkv"), QStringLiteral("/t/a\"\"\"b.mkv"),
          QStringLiteral("/t/ends in a quote\"")}) {
        QVERIFY(SegmentScript::lines(source, "Trim(0,length=5)", ScanOrder::Progressive, "/app/p.so", &error)
                    .isEmpty());
        QVERIFY(error.contains(source));
    }
}

QTEST_GUILESS_MAIN(TestX264Call)
#include "tst_x264_call.moc"
