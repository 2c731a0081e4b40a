/*
 * Checks the H.264 codec layer against FFmpeg. A bit reader is run on hand-made bytes. Parameter
 * sets and first-slice headers of libx264 streams are compared with ffprobe's stream and frame
 * reports. NAL units walked from a raw stream are compared with those in Matroska packets. encode
 * writes each stream into a temporary directory that lives as long as the test object, annexBUnits
 * splits a stream through forEachNalUnitOfFile, and probe asks ffprobe for JSON, so initTestCase
 * must pass before any row runs.
 */
#include "codec/bit_reader.h"
#include "codec/h264_codec.h"
#include "codec/h264_syntax.h"
#include "codec/nal_walker.h"
#include "test_media.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// The codec layer against FFmpeg as the judge, on streams x264 makes with known settings: what the
// parameter sets and slice headers say (ffprobe's streams and frames), and the NAL units as a raw
// stream and as Matroska's length-prefixed packets hold them.
class TestH264Syntax : public QObject
{
    Q_OBJECT

private:
    // Shared by every slot and removed with the object, so each row's stream stays until the end
    // and file names must differ per row.
    QTemporaryDir m_dir;

    // 12 frames of 160x96 video by libx264 as a raw stream.
    QString encode(const QString &name, const QStringList &options)
    {
        const QString file = m_dir.filePath(name + QStringLiteral(".264"));
        // testsrc2 at 160x96 gives 10x6 macroblocks, which the coded size checks below rely on.
        QStringList arguments{"-v",        "error", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25",
                              "-frames:v", "12"};
        // The caller's options follow the input, so they apply to the output; -f h264 forces a raw
        // stream whatever the extension.
        arguments << options << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-f")
                  << QStringLiteral("h264") << file;
        QByteArray errors;
        // ffmpeg's error text is collected but not used; an empty path tells the caller the encode
        // failed.
        return TestMedia::run(QStringLiteral("ffmpeg"), arguments, nullptr, &errors) ? file : QString();
    }

    // Runs ffprobe on the first video stream with one -show_* switch; if it prints nothing,
    // fromJson gives an empty object and the comparisons fail rather than the call.
    static QJsonObject probe(const QString &file, const QString &what)
    {
        QByteArray out;
        TestMedia::run(QStringLiteral("ffprobe"),
                       {"-v", "error", "-select_streams", "v:0", what, "-of", "json", file}, &out);
        return QJsonDocument::fromJson(out).object();
    }

    // The callback always returns true; a read error only leaves the list short, and the
    // comparisons that use it catch that.
    static QList<QByteArray> annexBUnits(const QString &file)
    {
        QList<QByteArray> units;
        QString error;
        forEachNalUnitOfFile(
            file,
            [&units](const QByteArray &nal) {
                units << nal;
                return true;
            },
            &error);
        return units;
    }

private slots:
    // Every encode writes into m_dir, so nothing else can run if it was not created.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Exp-Golomb codes and the reader's faults, on hand-made bits.
    void bitReader_data()
    {
        QTest::addColumn<QByteArray>("bits");
        QTest::addColumn<QList<qint64>>("values"); // ue, se, ue, ... read in turn
        // Compared as an int with fault() after all reads: 0 for none, 1 for reading past the end
        // and 2 for a code longer than 32 bits, as the rows use them.
        QTest::addColumn<int>("fault");
        // 1 | 010 | 011 | 00101 | 1 (stop bit), as ue, se, ue, se.
        QTest::newRow("codes") << QByteArray::fromHex("a658") << QList<qint64>{0, 1, 2, -2} << 0;
        // 31 zeros then 1 and 31 ones: the largest code there is.
        QTest::newRow("largest code")
            << QByteArray::fromHex("00000001ffffffff") << QList<qint64>{qint64(UINT32_MAX) - 1} << 0;
        // Four zero bytes are 32 leading zeros before the 1, more than a 32-bit code takes: value
        // 0, fault 2.
        QTest::newRow("longer than 32 bits") << QByteArray::fromHex("0000000080") << QList<qint64>{0} << 2;
        // Past the end the bits read as zeros.
        QTest::newRow("past the end") << QByteArray::fromHex("01") << QList<qint64>{127, 0} << 1;
    }
    void bitReader()
    {
        QFETCH(QByteArray, bits);
        QFETCH(QList<qint64>, values);
        QFETCH(int, fault);
        BitReader reader(bits);
        QList<qint64> read;
        // Even positions read ue and odd ones se. For "past the end", 0x01 is seven zeros then the
        // 1, so ue takes seven more bits, all zero past the end: 2^7 − 1 = 127, and the se after
        // it finds only zeros and gives 0.
        for (int i = 0; i < values.size(); ++i)
            read << (i % 2 ? qint64(reader.se()) : qint64(reader.ue()));
        QCOMPARE(read, values);
        QCOMPARE(int(reader.fault()), fault);
    }

    // cabac is the entropy flag the PPS must show for the row's options, and lossless is both the
    // expected transform bypass flag and QP 0 on every picture.
    void agreesWithFfprobe_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("cabac");
        QTest::addColumn<bool>("lossless");
        // The baseline profile has no CABAC, hence false.
        QTest::newRow("CAVLC, baseline")
            << QStringList{"-profile:v", "baseline", "-pix_fmt", "yuv420p"} << false << false;
        // Three slices per picture, so only units that start a picture are counted.
        QTest::newRow("CABAC, B-pyramid, 3 slices")
            << QStringList{"-pix_fmt", "yuv420p", "-x264-params", "slices=3:bframes=3:b-pyramid=normal:ref=4"}
            << true << false;
        // keyint=5 with open-gop gives key frames after the first that are not IDR, and scenecut=0
        // keeps their places fixed.
        QTest::newRow("open GOP") << QStringList{"-pix_fmt", "yuv420p", "-x264-params",
                                                 "open-gop=1:keyint=5:min-keyint=5:bframes=2:scenecut=0"}
                                  << true << false;
        // tff=1 makes the stream interlaced, so the SPS must clear frame_mbs_only and set MBAFF.
        QTest::newRow("interlaced, MBAFF")
            << QStringList{"-pix_fmt", "yuv420p", "-x264-params", "tff=1:ref=2"} << true << false;
        QTest::newRow("10-bit") << QStringList{"-pix_fmt", "yuv420p10le"} << true << false;
        // QP 0 at 4:4:4 is lossless coding, so transform bypass must be set and every slice QP
        // must be 0.
        QTest::newRow("High 4:4:4 lossless")
            << QStringList{"-pix_fmt", "yuv444p", "-qp", "0"} << true << true;
    }
    void agreesWithFfprobe()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, cabac);
        QFETCH(bool, lossless);
        // The data tag names the file, so rows do not overwrite each other's streams.
        const QString file = encode(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'), options);
        QVERIFY(!file.isEmpty());

        // Our reading: the parameter sets, and per picture its first slice's type and whether it is a
        // key frame (IDR, or an access unit with a recovery point).
        const H264Codec &codec = H264Codec::instance();
        // Every unit, slices included, goes through add and must be accepted; readSlice and
        // sps(0)/pps(0) use what it kept.
        H264ParameterSets sets;
        // Counted per pict_type letter, like ffprobe's, so the two maps compare directly.
        QMap<QString, int> pictures;
        int keyFrames = 0;
        int idrPictures = 0;
        for (const QByteArray &nal : annexBUnits(file)) {
            QString error;
            QVERIFY2(sets.add(nal, &error), qPrintable(error));
            // An SEI with a recovery point adds one key frame, and IDR pictures are added at their
            // first slice below.
            keyFrames += H264Codec::hasRecoveryPoint(nal);
            // marksKeyFrame must agree with both rules on every unit, type 5 being an IDR slice.
            QCOMPARE(codec.marksKeyFrame(nal),
                     H264Codec::hasRecoveryPoint(nal) || H264Codec::typeOf(nal) == 5);
            if (!codec.isSlice(nal) || !codec.startsPicture(nal))
                continue;
            H264SliceHeader slice;
            // Parsed up to the part named Quantizer, enough to fill qp.
            QVERIFY2(sets.readSlice(nal, H264SliceHeader::Part::Quantizer, &slice, &error),
                     qPrintable(error));
            keyFrames += slice.nalType == 5;
            idrPictures += slice.nalType == 5;
            // kind() picks one letter of "PBIPI": 0 gives P, 1 B, 2 I, 3 P and 4 I.
            ++pictures[QStringLiteral("PBIPI").mid(slice.kind(), 1)];
            QVERIFY(slice.qp >= 0 && slice.qp <= 51);
            if (lossless)
                QCOMPARE(slice.qp, 0);
        }
        // Only the sets with id 0 are checked; a null pointer fails the test.
        const H264Sps *sps = sets.sps(0);
        const H264Pps *pps = sets.pps(0);
        QVERIFY(sps && pps);

        const QJsonObject stream = probe(file, QStringLiteral("-show_streams"))
                                       .value(QStringLiteral("streams"))
                                       .toArray()
                                       .first()
                                       .toObject();
        // Maps ffprobe's profile names to profile_idc; a name not listed gives −1, so it cannot
        // match.
        static const QHash<QString, int> profiles{
            {"Constrained Baseline", 66},  {"Baseline", 66}, {"Main", 77}, {"High", 100}, {"High 10", 110},
            {"High 4:4:4 Predictive", 244}};
        QCOMPARE(sps->profileIdc, profiles.value(stream.value("profile").toString(), -1));
        // ffprobe reports the level as level_idc, e.g. 30 for 3.0.
        QCOMPARE(sps->levelIdc, stream.value("level").toInt());
        QCOMPARE(sps->widthMbs * 16, stream.value("coded_width").toInt());
        // Without frame_mbs_only a map unit is a macroblock pair: 96 rows are 6 map units
        // progressive, or 3 interlaced, and 3 × 16 × 2 = 96.
        QCOMPARE(sps->heightMapUnits * 16 * (sps->frameMbsOnly ? 1 : 2),
                 stream.value("coded_height").toInt());
        const QString pixelFormat = stream.value("pix_fmt").toString();
        // 3 is 4:4:4 and 1 is 4:2:0, the only two the rows use.
        QCOMPARE(sps->chromaFormatIdc, pixelFormat.startsWith("yuv444") ? 3 : 1);
        QCOMPARE(sps->bitDepthLuma, pixelFormat.endsWith("10le") ? 10 : 8);
        // field_order must be "progressive" exactly when frame_mbs_only is set, and every other
        // stream must use MBAFF.
        QCOMPARE(sps->frameMbsOnly, stream.value("field_order").toString() == "progressive");
        QCOMPARE(sps->mbaff, !sps->frameMbsOnly);
        QCOMPARE(sps->transformBypass, lossless);
        QCOMPARE(pps->cabac, cabac);

        // Counts are kept without order, so the decoder's output order does not matter against our
        // stream order.
        QMap<QString, int> judged;
        int judgedKeyFrames = 0;
        for (const QJsonValue &frame :
             probe(file, QStringLiteral("-show_frames")).value(QStringLiteral("frames")).toArray()) {
            ++judged[frame.toObject().value("pict_type").toString()];
            judgedKeyFrames += frame.toObject().value("key_frame").toInt();
        }
        QCOMPARE(pictures, judged);
        QCOMPARE(keyFrames, judgedKeyFrames);
        // Only the first key frame of an open-GOP stream is an IDR picture.
        if (QByteArray(QTest::currentDataTag()) == "open GOP")
            QVERIFY(idrPictures == 1 && keyFrames > 1);
    }

    // The same units walked in a raw stream and in Matroska's length-prefixed packets with the
    // parameter sets of the codec private data.
    void lengthPrefixedAsAnnexB()
    {
        // Two slices per picture, so packets hold several units for the length-prefixed walk.
        const QString raw =
            encode(QStringLiteral("walk"), {"-pix_fmt", "yuv420p", "-x264-params", "slices=2"});
        QVERIFY(!raw.isEmpty());
        const QString mkv = m_dir.filePath(QStringLiteral("walk.mkv"));
        // mkvmerge stores the stream as length-prefixed packets and puts the parameter sets in the
        // codec private data.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"), {"-q", "-o", mkv, raw}));

        AVFormatContext *format = nullptr;
        QCOMPARE(avformat_open_input(&format, mkv.toUtf8().constData(), nullptr, nullptr), 0);
        QVERIFY(avformat_find_stream_info(format, nullptr) >= 0);
        // Stream 0 is the only track mkvmerge was given.
        const AVCodecParameters *parameters = format->streams[0]->codecpar;
        const H264Codec &codec = H264Codec::instance();
        const int lengthSize = codec.lengthSize(parameters->extradata, parameters->extradata_size);
        // lengthSize is read from the configuration record in extradata; this file uses 4-byte
        // lengths.
        QCOMPARE(lengthSize, 4);
        const QList<QByteArray> configuration =
            codec.configurationUnits(parameters->extradata, parameters->extradata_size);
        QList<QByteArray> packed;
        AVPacket *packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            // Keeps the packet's last unit size for the cut-short check.
            int lastSize = 0;
            const int damaged = forEachNalUnit(
                packet->data, packet->size, lengthSize, [&packed, &lastSize](const uint8_t *nal, int size) {
                    packed << QByteArray(reinterpret_cast<const char *>(nal), size);
                    lastSize = size;
                });
            // −1 means the whole packet was walked. Otherwise it is the offset of the length that
            // runs past the end: for a 1000-byte packet whose last unit has 300 bytes, that length
            // starts at 1000 − 300 − 4 = 696.
            QCOMPARE(damaged, -1);
            // A packet cut short: the walk stops at the length of its last unit, which runs past it.
            QCOMPARE(forEachNalUnit(packet->data, packet->size - 1, lengthSize, [](const uint8_t *, int) {}),
                     packet->size - lastSize - lengthSize);
            // Unref before the next read, as the packet is refilled; nal pointers into it are
            // invalid after this.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&format);

        const QList<QByteArray> annexB = annexBUnits(raw);
        QCOMPARE(packed.size(), annexB.size());
        // The raw stream's first two units are the SPS and PPS (checked below), so equality means
        // the packets carry them in band as well.
        QVERIFY(packed == annexB);
        // The codec private data holds one SPS and one PPS, byte for byte the raw stream's first
        // two units.
        QCOMPARE(configuration.size(), 2);
        QCOMPARE(configuration.first(), annexB.at(0));
        QCOMPARE(configuration.last(), annexB.at(1));
        // The raw stream's bytes walked at once give the same units as block by block.
        QList<QByteArray> whole;
        const QByteArray bytes = TestMedia::fileBytes(raw);
        // A length size of 0 walks start codes, so the same function splits Annex B bytes in one
        // block.
        forEachNalUnit(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size(), 0,
                       [&whole](const uint8_t *nal, int size) {
                           whole << QByteArray(reinterpret_cast<const char *>(nal), size);
                       });
        QVERIFY(whole == annexB);
    }
};

QTEST_GUILESS_MAIN(TestH264Syntax)
#include "tst_h264_syntax.moc"
