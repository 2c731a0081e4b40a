/*
 * Checks, through a data-driven QtTest case, that translateEncodingSettings turns an x264-style
 * settings string of "key=value" items separated by slashes into the matching command-line
 * options. translate_data builds a table of input strings and the exact option strings expected.
 * QtTest then runs translate once per row and compares the two strings whole, so option order,
 * spacing and dropped defaults all count.
 */
#include "analysers/translate_encoding_settings.h"

#include <QtTest>

// QtTest runs each private slot as a test, and a slot named X_data supplies the rows for slot X.
class TestTranslateEncodingSettings : public QObject
{
    Q_OBJECT

private slots:
    void translate_data()
    {
        // Column names must match the QFETCH names in translate, or the fetch fails at run time.
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("options");

        // Keys such as threads, rc, cqm=0 and switches already on produce nothing here. The
        // deblock strengths keep only their last two fields. Deadzone splits into inter then
        // intra. The chroma offset of -3 comes out as 0.
        QTest::newRow("long example")
            << "cabac=1 / ref=5 / deblock=1:-1:-1 / analyse=0x3:0x113 / me=umh / subme=8 / psy=1 / "
               "psy_rd=1.00:0.15 / mixed_ref=1 / me_range=24 / chroma_me=1 / trellis=1 / 8x8dct=1 / cqm=0 / "
               "deadzone=21,11 / fast_pskip=1 / chroma_qp_offset=-3 / threads=12 / bframes=3 / b_pyramid=2 / "
               "direct=3 / keyint=250 / keyint_min=23 / scenecut=40 / rc=crf / mbtree=1 / crf=18.0 / "
               "aq=1:1.00"
            << "--cabac --ref 5 --deblock -1:-1 --partitions i4x4,i8x8,p8x8,b8x8 --me umh --subme 8 --psy-rd "
               "1.00:0.15 --merange 24 --trellis 1 --8x8dct --deadzone-inter 21 --deadzone-intra 11 "
               "--chroma-qp-offset 0 --bframes 3 --b-pyramid normal --direct auto --keyint 250 --min-keyint "
               "23 "
               "--scenecut 40 --aq-mode 1 --aq-strength 1.00";
        // With aq mode 0 the strength field is dropped, unlike the long example.
        QTest::newRow("aq off keeps no strength") << "aq=0:1.00"
                                                  << "--aq-mode 0";
        // A first deblock field of 0 gives the bare --no-deblock with no strengths.
        QTest::newRow("deblock off") << "deblock=0:0:0"
                                     << "--no-deblock";
        QTest::newRow("interlaced tff") << "interlaced=tff"
                                        << "--tff";
        QTest::newRow("interlaced bff") << "interlaced=bff"
                                        << "--bff";
        QTest::newRow("interlaced fake") << "interlaced=fake"
                                         << "--fake-interlaced";
        // A zero interlace value is expected to emit no option at all.
        QTest::newRow("interlaced off") << "interlaced=0"
                                        << "";
        // This mask is expected to print as "all" rather than as a list.
        QTest::newRow("all partitions") << "analyse=0x3:0x133"
                                        << "--partitions all";
        // Hex zero and plain zero must both give "none".
        QTest::newRow("0x0 is no table text") << "analyse=0x3:0x0"
                                              << "--partitions none";
        QTest::newRow("zero partitions") << "analyse=0x3:0"
                                         << "--partitions none";
        // The list keeps the order i4x4, p8x8, p4x4.
        QTest::newRow("p4x4 list") << "analyse=0x1:0x31"
                                   << "--partitions i4x4,p8x8,p4x4";
        // A value that is not a number falls back to "none" rather than being copied.
        QTest::newRow("pyramid not a number") << "b_pyramid=abc"
                                              << "--b-pyramid none";
        // x264 numbers the modes as its SEI prints them: 1 strict, 2 normal.
        QTest::newRow("pyramid strict") << "b_pyramid=1"
                                        << "--b-pyramid strict";
        QTest::newRow("pyramid normal") << "b_pyramid=2"
                                        << "--b-pyramid normal";
        // The offset x264 shows is after its own psy adjustment; the option is the one it was given.
        QTest::newRow("chroma offset, psy rd at subme 7")
            << "subme=7 / psy=1 / psy_rd=1.00:0.00 / trellis=1 / "
               "chroma_qp_offset=-2"
            << "--subme 7 --psy-rd 1.00:0.00 --trellis 1 "
               "--chroma-qp-offset 0";
        // Below subme 7 the offset is kept as given, here -1.
        QTest::newRow("chroma offset, psy rd below subme 6")
            << "subme=2 / psy_rd=1.00:0.00 / chroma_qp_offset=-1"
            << "--subme 2 --psy-rd 1.00:0.00 --chroma-qp-offset -1";
        // With psy off the offset of 1 passes through, and psy=0 leads the output as --no-psy.
        QTest::newRow("chroma offset, psy off")
            << "psy=0 / subme=9 / psy_rd=1.00:0.20 / trellis=2 / chroma_qp_offset=1"
            << "--no-psy --subme 9 --psy-rd 1.00:0.20 --trellis 2 "
               "--chroma-qp-offset 1";
        // sliced_threads=0 adds nothing, while each slice limit copies its number.
        QTest::newRow("slices and their limits")
            << "sliced_threads=0 / slices=4 / slices_max=8 / slice_max_size=1500 / slice_max_mbs=99 / "
               "slice_min_mbs=9"
            << "--slices 4 --slices-max 8 --slice-max-size 1500 --slice-max-mbs 99 --slice-min-mbs 9";
        // Repeated cqm keys are each handled; only the jvt value emits an option.
        QTest::newRow("jvt matrix; flat and a file's need none") << "cqm=1 / cqm=0 / cqm=2"
                                                                 << "--cqm jvt";
        QTest::newRow("direct none") << "direct=0"
                                     << "--direct none";
        QTest::newRow("direct temporal") << "direct=2"
                                         << "--direct temporal";
        // Empty input must give an empty string, not stray spaces.
        QTest::newRow("empty") << ""
                               << "";
        // All three keys are recognised, but their values yield no option.
        QTest::newRow("nothing known") << "threads=4 / rc=crf / cqm=0"
                                       << "";
        // Keys must match whole, so me_range maps to --merange and not to --me.
        QTest::newRow("me_range not me") << "me_range=16"
                                         << "--merange 16";
        QTest::newRow("psy_rd not psy") << "psy_rd=1.00:0.15"
                                        << "--psy-rd 1.00:0.15";
        QTest::newRow("psy off") << "psy=0"
                                 << "--no-psy";
        QTest::newRow("keyint_min not keyint") << "keyint_min=5"
                                               << "--min-keyint 5";
        // weightb on yields nothing, and only off emits --no-weightb.
        QTest::newRow("weightb consumed when on") << "weightb=1"
                                                  << "";
        QTest::newRow("weightb off") << "weightb=0"
                                     << "--no-weightb";
        // Zero-valued switches become --no- forms, some with a renamed option, such as mixed_ref
        // to --no-mixed-refs and decimate to --no-dct-decimate.
        QTest::newRow("switches off")
            << "cabac=0 / 8x8dct=0 / mixed_ref=0 / chroma_me=0 / fast_pskip=0 / decimate=0 / mbtree=0"
            << "--no-cabac --no-8x8dct --no-mixed-refs --no-chroma-me --no-fast-pskip --no-dct-decimate "
               "--no-mbtree";
        // Switches set to 1 become bare flags with no value.
        QTest::newRow("switches on")
            << "open_gop=1 / bluray_compat=1 / sliced_threads=1 / constrained_intra=1 / intra_refresh=1"
            << "--open-gop --bluray-compat --sliced-threads --constrained-intra --intra-refresh";
        // Numbers are copied as written, keeping trailing zeros such as 1.40 and 20.0.
        QTest::newRow("quantiser and rate control")
            << "ip_ratio=1.40 / pb_ratio=1.30 / qpmin=10 / qpmax=51 / qpstep=4 / qcomp=0.60 / cplxblur=20.0 "
               "/ "
               "qblur=0.5 / ratetol=1.0 / rc_lookahead=40 / weightp=2 / b_adapt=1 / b_bias=0 / mv_range=512"
            << "--ipratio 1.40 --pbratio 1.30 --qpmin 10 --qpmax 51 --qpstep 4 --qcomp 0.60 --cplxblur 20.0 "
               "--qblur 0.5 --ratetol 1.0 --rc-lookahead 40 --weightp 2 --b-adapt 1 --b-bias 0 --mvrange 512";
        // nr=0 is dropped, while the later nr=250 is kept.
        QTest::newRow("noise reduction") << "nr=0 / nr=250"
                                         << "--nr 250";
        QTest::newRow("vbv and hrd") << "vbv_maxrate=2000 / vbv_bufsize=4000 / nal_hrd=vbr"
                                     << "--vbv-maxrate 2000 --vbv-bufsize 4000 --nal-hrd vbr";
        // Items missing fields: aq gives only its mode, deblock=1 and a single-field analyse give
        // nothing, and deadzone gives only the inter value.
        QTest::newRow("short parts") << "aq=1 / deblock=1 / deadzone=21 / analyse=0x3"
                                     << "--aq-mode 1 --deadzone-inter 21";
        // Blanks around items and slashes are trimmed before matching.
        QTest::newRow("blanks around items") << "  ref=3  /bframes=0 "
                                             << "--ref 3 --bframes 0";
    }
    void translate()
    {
        QFETCH(QString, settings);
        QFETCH(QString, options);
        // QCOMPARE checks the whole strings for equality and reports both on mismatch.
        QCOMPARE(translateEncodingSettings(settings), options);
    }
};

// Builds a main with a QCoreApplication and no GUI, which runs every test slot.
QTEST_GUILESS_MAIN(TestTranslateEncodingSettings)
#include "tst_translate_encoding_settings.moc"
