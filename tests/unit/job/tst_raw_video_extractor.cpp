// The pieces' raw streams written in process are the bytes mkvextract writes for them.
#include "codec/parameter_set_repeater.h"
#include "job/raw_video_extractor.h"
#include "test_media.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The number of access unit delimiters in a raw stream.
int delimiters(const QByteArray &raw)
{
    // QByteArray::count counts matches of this five-byte pattern, so only delimiters written after
    // a four-byte start code are counted.
    return raw.count(QByteArray("\x00\x00\x00\x01\x09", 5));
}

} // namespace

class TestRawVideoExtractor : public QObject
{
    Q_OBJECT

private slots:
    // Each row names the kind of source that sameAsMkvextract builds from the default options.
    void sameAsMkvextract_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("B-frames, piece from the middle") << "piece";
        QTest::newRow("open GOP") << "open";
        QTest::newRow("MBAFF") << "mbaff";
        QTest::newRow("10-bit, 4 slices, CAVLC") << "slices";
        QTest::newRow("all intra") << "intra";
        // Two IDR pictures in a row with the same idr_pic_id: only a delimiter tells them apart.
        QTest::newRow("same idr_pic_id twice") << "same-id";
    }

    // The extractor's output must equal mkvextract's byte for byte. With parameter-set repetition
    // on, it must equal what ParameterSetRepeater makes of the mkvextract file.
    void sameAsMkvextract()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TestMedia::SourceOptions options;
        options.audio = false;
        options.frames = 60;
        QString piece = dir.filePath("source.mkv");
        if (kind == "open") {
            options.openGop = true;
            options.sceneCut = false;
        } else if (kind == "mbaff") {
            options.tff = true;
        } else if (kind == "slices") {
            options.pixelFormat = "yuv420p10le";
            options.extraX264Params = QStringList{"slices=4", "cabac=0"};
        } else if (kind == "intra" || kind == "same-id") {
            options.gop = 1;
            options.bframes = 0;
            // All-intra uses 10 frames. The same-id case uses 1 frame, so appending the file to
            // itself below gives exactly two IDR pictures in a row.
            options.frames = kind == "intra" ? 10 : 1;
        }
        QVERIFY(TestMedia::makeSource(piece, options));
        if (kind == "piece") {
            const QString whole = piece;
            piece = dir.filePath("piece.mkv");
            // Keeping frames 25 to 50 makes the extracted piece start in the middle of the source,
            // after earlier frames were dropped.
            QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", piece, "--split", "parts-frames:25-50", whole}));
        } else if (kind == "same-id") {
            const QString once = piece;
            piece = dir.filePath("twice.mkv");
            QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", piece, once, "+", once}));
        }

        const QString expected = dir.filePath("mkvextract.264");
        QVERIFY(TestMedia::run("mkvextract", {"-q", piece, "tracks", "0:" + expected}));
        const QString written = dir.filePath("written.264");
        QString error;
        QVERIFY2(RawVideoExtractor::extract(piece, written, &error), qPrintable(error));
        const QByteArray raw = TestMedia::fileBytes(written);
        QVERIFY(!raw.isEmpty());
        // Comparing sizes first makes a mismatch report the two sizes before the full byte
        // comparison.
        QCOMPARE(raw.size(), TestMedia::fileBytes(expected).size());
        QVERIFY(raw == TestMedia::fileBytes(expected));
        // Only the same-id source needs a delimiter, and exactly one: the one that separates the
        // two pictures.
        QCOMPARE(delimiters(raw), kind == "same-id" ? 1 : 0);

        // Parameter sets repeated while writing: the bytes the repeater's own pass over the file writes.
        const QString repeated = dir.filePath("repeated.264");
        int repeatedBefore = -1;
        // Passing the fourth argument turns on repetition while writing, and repeatedBefore
        // receives the count.
        QVERIFY2(RawVideoExtractor::extract(piece, repeated, &error, &repeatedBefore), qPrintable(error));
        int inserted = -1;
        // process is given only the mkvextract file, and the code below compares the repeated
        // output with that same file, so this pass rewrites expected in place.
        QVERIFY2(ParameterSetRepeater::process(expected, &inserted, &error), qPrintable(error));
        QCOMPARE(repeatedBefore, inserted);
        // Every source except the piece must gain at least one inserted parameter set. The piece
        // can gain none.
        QVERIFY(kind == "piece" || inserted > 0); // the piece is one group
        QVERIFY(TestMedia::fileBytes(repeated) == TestMedia::fileBytes(expected));
    }

    void refusesWhatIsNoH264Track()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString audio = dir.filePath("audio.mka");
        QVERIFY(TestMedia::run(
            "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=1", "-c:a", "flac", audio}));
        const QString mpeg2 = dir.filePath("mpeg2.mkv");
        QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                          "testsrc2=size=160x120:duration=1", "-c:v", "mpeg2video", mpeg2}));
        // An audio-only file, an MPEG-2 video and a missing path must each fail with an error that
        // names the path.
        for (const QString &path : {audio, mpeg2, dir.filePath("missing.mkv")}) {
            // The same target is reused for every path, so the existence check only passes if no
            // failed call leaves a file behind.
            const QString target = dir.filePath("out.264");
            QString error;
            QVERIFY2(!RawVideoExtractor::extract(path, target, &error), qPrintable(path));
            QVERIFY2(error.contains(path), qPrintable(error));
            QVERIFY(!QFile::exists(target));
        }
    }
};

QTEST_GUILESS_MAIN(TestRawVideoExtractor)
#include "tst_raw_video_extractor.moc"
