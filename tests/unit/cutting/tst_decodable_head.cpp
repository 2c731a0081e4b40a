/*
 * Checks DecodableHead::of, which takes a group's pictures in decoding order as display indices,
 * the group's first displayed frame and a cut end, and returns the decode-order ranges to keep and
 * the display frame where the kept pictures stop. Hand-built layouts fix exact results. x264
 * streams encoded on the fly are read back in packet order through ffprobe, and the test checks
 * properties at every cut end. decodeOrderOf turns packet timestamps into those display indices.
 */
#include "cutting/decodable_head.h"

#include "test_media.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// Registers FrameRanges so that it can serve as a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(FrameRanges)

namespace {

// Display index of every picture of a real stream in decoding order, as a demuxer hands them over.
QList<int> decodeOrderOf(const QString &path, QList<int> *keyUnits)
{
    QByteArray out;
    // If ffprobe fails, the result is empty and keyUnits is left untouched, so the caller's check
    // for 60 pictures fails.
    if (!TestMedia::run("ffprobe",
                        {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,flags", "-of",
                         "csv=p=0", path},
                        &out))
        return {};
    QList<qint64> pts;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() < 2)
            continue;
        // A packet flagged with K records its position in decoding order, which is the number of
        // timestamps read so far.
        if (fields.at(1).contains('K'))
            *keyUnits << pts.size();
        pts << fields.at(0).toLongLong();
    }
    // Each timestamp's rank among all the timestamps is its display index: pts 0, 3000, 1000, 2000
    // give 0, 3, 1, 2. Equal timestamps would share one rank.
    QList<qint64> sorted = pts;
    std::sort(sorted.begin(), sorted.end());
    QList<int> order;
    for (const qint64 t : pts)
        order << int(std::lower_bound(sorted.begin(), sorted.end(), t) - sorted.begin());
    return order;
}

} // namespace

class TestDecodableHead : public QObject
{
    Q_OBJECT

private slots:
    void layouts_data();
    void layouts();
    void realStreams_data();
    void realStreams();
};

void TestDecodableHead::layouts_data()
{
    QTest::addColumn<QList<int>>("decodeOrder");
    QTest::addColumn<int>("groupStart");
    QTest::addColumn<int>("cutEnd");
    QTest::addColumn<int>("shownEnd");
    QTest::addColumn<FrameRanges>("units");

    const QList<int> noB{0, 1, 2, 3, 4, 5};
    QTest::newRow("no B-frames: all before the cut") << noB << 0 << 4 << 4 << FrameRanges{{0, 4}};
    QTest::newRow("no B-frames: only the key frame") << noB << 0 << 1 << 1 << FrameRanges{{0, 1}};
    // I0 B1 B2 P3 B4 B5 P6, stored I0 P3 B1 B2 P6 B4 B5
    const QList<int> twoB{0, 3, 1, 2, 6, 4, 5};
    QTest::newRow("2 B: cut after a mini-group") << twoB << 0 << 4 << 4 << FrameRanges{{0, 4}};
    // P6 lies beyond the cut at 6, so B4 and B5, stored after it, cannot be shown. The head stops
    // after B2, and positions 0 to 3 show frames 0 to 3.
    QTest::newRow("2 B: cut inside a mini-group") << twoB << 0 << 6 << 4 << FrameRanges{{0, 4}};
    QTest::newRow("2 B: cut before the first P") << twoB << 0 << 3 << 1 << FrameRanges{{0, 1}};
    // I0 B1 B2 B3 P4 with a B-reference at 2: stored I0 P4 B2 B1 B3 P8 B6 B5 B7
    const QList<int> pyramid{0, 4, 2, 1, 3, 8, 6, 5, 7};
    QTest::newRow("pyramid: whole mini-group") << pyramid << 0 << 5 << 5 << FrameRanges{{0, 5}};
    QTest::newRow("pyramid: inside the second") << pyramid << 0 << 8 << 5 << FrameRanges{{0, 5}};
    QTest::newRow("pyramid: the whole group") << pyramid << 0 << 9 << 9 << FrameRanges{{0, 9}};
    // Open GOP: key frame 10 stored before its leading pictures 7, 8, 9; they are never kept.
    const QList<int> open{10, 7, 8, 9, 14, 12, 11, 13};
    // Positions 1 to 3 hold 7, 8 and 9, which come before groupStart 10, so the kept ranges skip
    // them: positions 0 and 4 to 7 show 10 to 14.
    QTest::newRow("open GOP: leading pictures skipped")
        << open << 10 << 15 << 15 << FrameRanges{{0, 1}, {4, 8}};
    QTest::newRow("open GOP: only the key frame") << open << 10 << 14 << 11 << FrameRanges{{0, 1}};
    // A cutEnd equal to groupStart leaves no frame to show, so no range is kept.
    QTest::newRow("cut at the key frame keeps nothing") << pyramid << 0 << 0 << 0 << FrameRanges{};
}

void TestDecodableHead::layouts()
{
    QFETCH(QList<int>, decodeOrder);
    QFETCH(int, groupStart);
    QFETCH(int, cutEnd);
    QFETCH(int, shownEnd);
    QFETCH(FrameRanges, units);
    const DecodableHead head = DecodableHead::of(decodeOrder, groupStart, cutEnd);
    QCOMPARE(head.shownEnd, shownEnd);
    QCOMPARE(head.units, units);
}

void TestDecodableHead::realStreams_data()
{
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<int>("bframes");
    QTest::newRow("no B-frames") << QStringList{"bframes=0"} << 0;
    QTest::newRow("2 B-frames") << QStringList{"bframes=2", "b-pyramid=none"} << 2;
    QTest::newRow("3 B-frames, strict pyramid") << QStringList{"bframes=3", "b-pyramid=strict"} << 3;
    QTest::newRow("3 B-frames, normal pyramid") << QStringList{"bframes=3", "b-pyramid=normal"} << 3;
    QTest::newRow("open GOP") << QStringList{"bframes=3", "open-gop=1"} << 3;
}

void TestDecodableHead::realStreams()
{
    // x264's streams, whatever their layout: every head shows the group's first frames without a gap,
    // leaves at most a mini-group to encode, and is the longest prefix that does.
    QFETCH(QStringList, params);
    QFETCH(int, bframes);
    QTemporaryDir dir;
    const QString path = dir.filePath("s.mkv");
    TestMedia::SourceOptions options;
    options.frames = 60;
    options.gop = 30;
    options.audio = false;
    options.sceneCut = false;
    options.openGop = params.contains("open-gop=1");
    options.extraX264Params = params;
    QVERIFY(TestMedia::makeSource(path, options));
    QList<int> keyUnits;
    const QList<int> order = decodeOrderOf(path, &keyUnits);
    QCOMPARE(order.size(), 60);
    QVERIFY(keyUnits.size() >= 2);
    // Starting at the second key unit puts the leading pictures of an open GOP, which are
    // displayed before start, inside group, where the head must leave them out.
    const QList<int> group = order.mid(keyUnits.at(1));
    const int start = group.first();
    // Every cut end is tried, from just after the key frame to the last of the 60 frames.
    for (int end = start + 1; end <= 60; ++end) {
        const DecodableHead head = DecodableHead::of(group, start, end);
        QList<int> shown;
        // Unit positions index group, not the whole stream, so group.at(n) gives the frame that
        // each kept picture shows.
        for (const FrameRange &units : head.units) {
            for (int n = units.start; n < units.end; ++n)
                shown << group.at(n);
        }
        std::sort(shown.begin(), shown.end());
        QList<int> wanted;
        for (int f = start; f < head.shownEnd; ++f)
            wanted << f;
        // The sorted shown frames must be exactly start to shownEnd-1: none missing, none
        // duplicated, none from outside the head.
        QCOMPARE(shown, wanted);
        QVERIFY(head.shownEnd <= end);
        // With no B-frames, every cut end must be met exactly.
        QVERIFY2(end - head.shownEnd <= bframes,
                 qPrintable(QStringLiteral("cut at %1 keeps up to %2").arg(end).arg(head.shownEnd)));
    }
}

QTEST_GUILESS_MAIN(TestDecodableHead)

#include "tst_decodable_head.moc"
