// A copied open-GOP piece whose key frame becomes an IDR picture: it decodes to the source's frames
// on its own, as after a seek, and after an edge whose parameter sets equal the source's.
#include "codec/h264_codec.h"
#include "cutting/access_unit_selector.h"
#include "test_media.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

namespace {

QString decodeErrors(const QString &path)
{
    QByteArray out;
    QByteArray err;
    TestMedia::run("ffmpeg", {"-v", "error", "-f", "h264", "-i", path, "-f", "null", "-"}, &out, &err);
    return QString::fromUtf8(err);
}

// MD5s of the frames FFmpeg shows when it decodes a raw stream from its start.
QStringList rawFrameMd5s(const QString &path)
{
    QByteArray out;
    TestMedia::run("ffmpeg",
                   {"-v", "error", "-f", "h264", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                    "-f", "framemd5", "-"},
                   &out);
    QStringList hashes;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return hashes;
}

// The nal_unit_type and frame_num of every slice, in stream order.
QList<QPair<int, int>> sliceNumbers(const QString &path)
{
    QByteArray out;
    QByteArray err;
    TestMedia::run(
        "ffmpeg",
        {"-v", "trace", "-f", "h264", "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"},
        &out, &err);
    QList<QPair<int, int>> slices;
    int type = -1;
    for (const QByteArray &line : err.split('\n')) {
        const int value = line.mid(line.lastIndexOf('=') + 1).trimmed().toInt();
        if (line.contains(" nal_unit_type "))
            type = value;
        else if (line.contains(" frame_num ") && (type == 1 || type == 5))
            slices << qMakePair(type, value);
    }
    return slices;
}

bool concatenate(const QStringList &parts, const QString &path)
{
    QFile joined(path);
    if (!joined.open(QIODevice::WriteOnly))
        return false;
    for (const QString &part : parts) {
        QFile in(part);
        if (!in.open(QIODevice::ReadOnly) || joined.write(in.readAll()) != in.size())
            return false;
    }
    return true;
}

// IDR rewriting as the cut reaches it: through the codec interface.
const BitstreamCodec &codec()
{
    return H264Codec::instance();
}

} // namespace

class TestIdrRewriter : public QObject
{
    Q_OBJECT

private slots:
    void keyFrameBecomesIdr_data()
    {
        QTest::addColumn<int>("bframes");
        QTest::addColumn<QStringList>("params");
        QTest::newRow("B-pyramid, CABAC") << 3 << QStringList{"b-pyramid=normal"};
        QTest::newRow("B-pyramid, CAVLC") << 3 << QStringList{"b-pyramid=normal", "cabac=0"};
        QTest::newRow("no pyramid") << 3 << QStringList{"b-pyramid=none"};
        QTest::newRow("2 B-frames, 2 slices") << 2 << QStringList{"slices=2"};
        // Weighted prediction that names a reference twice in a list.
        QTest::newRow("duplicate references") << 3 << QStringList{"weightp=2", "ref=4"};
    }

    void keyFrameBecomesIdr()
    {
        QFETCH(int, bframes);
        QFETCH(QStringList, params);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TestMedia::SourceOptions options;
        options.frames = 150;
        options.gop = 48;
        options.bframes = bframes;
        options.openGop = true;
        options.sceneCut = false;
        options.audio = false;
        options.extraX264Params = QStringList{"b-adapt=0"} + params;
        const QString source = dir.filePath("open.mkv");
        QVERIFY(TestMedia::makeSource(source, options));
        const QStringList sourceFrames = TestMedia::frameMd5s(source);

        // Key frames 48 and 96, each stored after its leading pictures' references: frames 48..140
        // once the leading pictures of 48 are dropped; frame_num wraps inside the piece.
        const int first = 48 - bframes;
        const QString piece = dir.filePath("piece.mkv");
        const QString raw = dir.filePath("piece.264");
        QVERIFY(TestMedia::run("mkvmerge",
                               {"-q", "-o", piece, "--split",
                                QStringLiteral("parts-frames:%1-%2").arg(first).arg(first + 96), source}));
        QVERIFY(TestMedia::run("mkvextract", {"-q", piece, "tracks", "0:" + raw}));
        int units = 0;
        QString error;
        QVERIFY2(AccessUnitSelector::select(raw, {FrameRange{0, 1}, FrameRange{1 + bframes, INT_MAX}}, &units,
                                            &error),
                 qPrintable(error));
        int pictures = 0;
        QCOMPARE(codec().makeSequenceStart(raw, &pictures, &error), BitstreamCodec::SequenceStart::Rewritten);
        QCOMPARE(pictures, 96 - bframes);

        // One IDR picture, then frame_num counts on from it without a gap (wrapping to 0).
        const QList<QPair<int, int>> slices = sliceNumbers(raw);
        QVERIFY(!slices.isEmpty());
        QCOMPARE(slices.first(), qMakePair(5, 0));
        bool idr = true;
        for (int i = 1; i < slices.size(); ++i) {
            idr = idr && slices.at(i).first == 5;
            const int step = slices.at(i).second - slices.at(i - 1).second;
            QVERIFY2((idr ? slices.at(i).second == 0 : slices.at(i).first == 1) &&
                         (step == 0 || step == 1 || slices.at(i).second == 0),
                     qPrintable(QString::number(i)));
        }

        // Decoded from its start, as a player does after seeking there: every frame, no message.
        QCOMPARE(decodeErrors(raw), QString());
        QCOMPARE(rawFrameMd5s(raw), sourceFrames.mid(48, 96 - bframes));

        // After an edge encoded like the source (the same parameter sets), the piece's frames follow
        // the edge's 48.
        options.frames = 48;
        const QString edge = dir.filePath("edge.mkv");
        const QString edgeRaw = dir.filePath("edge.264");
        QVERIFY(TestMedia::makeSource(edge, options));
        QVERIFY(TestMedia::run("mkvextract", {"-q", edge, "tracks", "0:" + edgeRaw}));
        const QString joined = dir.filePath("joined.264");
        QVERIFY(concatenate({edgeRaw, raw}, joined));
        QCOMPARE(decodeErrors(joined), QString());
        const QStringList joinedFrames = rawFrameMd5s(joined);
        QCOMPARE(joinedFrames.size(), 48 + 96 - bframes);
        QCOMPARE(joinedFrames.mid(48), sourceFrames.mid(48, 96 - bframes));

        // Done once: the piece now starts with an IDR picture.
        QCOMPARE(codec().makeSequenceStart(raw, &pictures, &error),
                 BitstreamCodec::SequenceStart::AlreadyStarts);
        QCOMPARE(rawFrameMd5s(raw), sourceFrames.mid(48, 96 - bframes));
    }

    void leavesOtherStreams()
    {
        // A piece that does not start with an I picture and its parameter sets stays as it was, with
        // the reason.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString raw = dir.filePath("p.264");
        QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                                          "-frames:v", "20", "-c:v", "libx264", "-bf", "0", raw}));
        int units = 0;
        QString error;
        QVERIFY(AccessUnitSelector::select(raw, {FrameRange{1, INT_MAX}}, &units, &error));
        QFile file(raw);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        int pictures = 0;
        QCOMPARE(codec().makeSequenceStart(raw, &pictures, &error),
                 BitstreamCodec::SequenceStart::Unsupported);
        QVERIFY(!error.isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);

        QCOMPARE(codec().makeSequenceStart(dir.filePath("missing.264"), &pictures, &error),
                 BitstreamCodec::SequenceStart::Failed);
        QVERIFY(error.contains("missing.264"));
    }
};

QTEST_GUILESS_MAIN(TestIdrRewriter)
#include "tst_idr_rewriter.moc"
