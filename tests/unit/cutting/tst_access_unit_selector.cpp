// Access units selected from a raw piece of an open-GOP stream: the key frame kept, its leading
// pictures dropped, the rest of the group decoding to the source's frames.
#include "cutting/access_unit_selector.h"
#include "test_media.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

namespace {

// MD5s of the decoded frames of a raw stream, every picture the decoder makes shown (a stream that starts
// at a recovery point after a gap is otherwise held back by FFmpeg).
QStringList allFrameMd5s(const QString &path)
{
    QByteArray out;
    TestMedia::run("ffmpeg",
                   {"-v", "error", "-flags2", "showall", "-f", "h264", "-i", path, "-map", "0:v:0",
                    "-fps_mode", "passthrough", "-f", "framemd5", "-"},
                   &out);
    QStringList hashes;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return hashes;
}

// The values of gaps_in_frame_num_allowed_flag in the stream's sequence parameter sets.
QSet<int> gapFlags(const QString &path)
{
    QByteArray out;
    QByteArray err;
    TestMedia::run(
        "ffmpeg",
        {"-v", "trace", "-f", "h264", "-i", path, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"},
        &out, &err);
    QSet<int> flags;
    for (const QByteArray &line : err.split('\n')) {
        if (line.contains("gaps_in_frame_num_allowed_flag"))
            flags << line.trimmed().right(1).toInt();
    }
    return flags;
}

} // namespace

class TestAccessUnitSelector : public QObject
{
    Q_OBJECT

private slots:
    void dropsLeadingPictures_data()
    {
        QTest::addColumn<QString>("pyramid");
        QTest::newRow("B-pyramid") << "normal";
        QTest::newRow("no pyramid") << "none";
    }

    void dropsLeadingPictures()
    {
        QFETCH(QString, pyramid);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath("open.mkv");
        TestMedia::SourceOptions options;
        options.frames = 100;
        options.gop = 48;
        options.bframes = 3;
        options.openGop = true;
        options.sceneCut = false;
        options.audio = false;
        options.extraX264Params = QStringList{"b-adapt=0", "b-pyramid=" + pyramid};
        QVERIFY(TestMedia::makeSource(source, options));
        // Key frame 48 is stored 45th, its three leading pictures after it: the piece holds 45..92.
        const QString piece = dir.filePath("piece.mkv");
        const QString raw = dir.filePath("piece.264");
        QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", piece, "--split", "parts-frames:45-93", source}));
        QVERIFY(TestMedia::run("mkvextract", {"-q", piece, "tracks", "0:" + raw}));
        QCOMPARE(gapFlags(raw), QSet<int>{0});

        int units = 0;
        QString error;
        QVERIFY2(AccessUnitSelector::select(raw, {FrameRange{0, 1}, FrameRange{4, INT_MAX}}, &units, &error),
                 qPrintable(error));
        QCOMPARE(units, 48);
        QCOMPARE(allFrameMd5s(raw), TestMedia::frameMd5s(source).mid(48, 45));
        // Dropped reference pictures leave a gap in frame_num that the stream now allows.
        QCOMPARE(gapFlags(raw), QSet<int>{1});

        // The head of the piece alone: no gap, the parameter sets unchanged.
        QVERIFY(TestMedia::run("mkvextract", {"-q", piece, "tracks", "0:" + raw}));
        QVERIFY(AccessUnitSelector::select(raw, {FrameRange{0, 1}}, &units, &error));
        QCOMPARE(allFrameMd5s(raw), TestMedia::frameMd5s(source).mid(48, 1));
        QCOMPARE(gapFlags(raw), QSet<int>{0});
        QVERIFY(!AccessUnitSelector::select(dir.filePath("missing.264"), {}, &units, &error));
    }
};

QTEST_GUILESS_MAIN(TestAccessUnitSelector)
#include "tst_access_unit_selector.moc"
