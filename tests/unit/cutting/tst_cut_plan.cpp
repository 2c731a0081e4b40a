#include "codec/h264_codec.h"
#include "common/helpers.h"
#include "cutting/cut_planner.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

// The cut plan played as the tools play it: mkvmerge's "a-b" parts give source frames
// [a, b) per piece, each piece is kept or passed through its frame selection under the
// frame server's Trim rules, and the pieces are muxed in name order. The result must be
// exactly the frames of the cuts, in order.
class TestCutPlan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordsOfTheCases_data();
    void recordsOfTheCases();
    void trimsOfTheCases_data();
    void trimsOfTheCases();
    void logLines();
    void sourceTimes_data();
    void sourceTimes();
    void audioOnHalfMilliseconds_data();
    void audioOnHalfMilliseconds();
    void simulation_data();
    void simulation();
    void openGopPieces_data();
    void openGopPieces();
};

namespace {

const QString s_input = QStringLiteral("/src/movie.mkv");

FrameRanges rangesOf(const QStringList &cuts)
{
    FrameRanges ranges;
    for (const QString &cut : cuts)
        ranges << FrameRange{cut.section('-', 0, 0).toInt(), cut.section('-', 1, 1).toInt()};
    return ranges;
}

CutPlan planFor(const QList<int> &keys, int frameCount, const QStringList &cuts, InfoSink info = InfoSink())
{
    return CutPlanner(keys, frameCount, Rational(25, 1), std::move(info)).plan(rangesOf(cuts), s_input);
}

QList<int> regularKeys()
{
    return {0, 250, 500, 750};
}

QString recordsText(const QList<CutRecord> &records)
{
    QStringList texts;
    for (const CutRecord &r : records)
        texts << QStringLiteral("{%1,%2,%3,%4}")
                     .arg(r.groupStart)
                     .arg(r.groupEnd)
                     .arg(r.cutStart)
                     .arg(r.cutEnd);
    return texts.join(QLatin1Char(' '));
}

// Trim as the frame server implements it: Trim(first,last) inclusive, last 0 = to the
// end, negative last = -last frames; length=n; end=e inclusive. Selections outside the
// clip are errors.
bool applySelection(const QString &selection, const QList<int> &clip, QList<int> *result, QString *error)
{
    static const QRegularExpression term(
        QStringLiteral("^Trim\\((-?\\d+),\\s*(?:(length|end)\\s*=\\s*)?(-?\\d+)\\)$"));
    result->clear();
    for (const QString &text : selection.split(QLatin1Char('+'))) {
        const QRegularExpressionMatch m = term.match(text.trimmed());
        if (!m.hasMatch()) {
            *error = QStringLiteral("unreadable term %1").arg(text);
            return false;
        }
        const int first = m.captured(1).toInt();
        const QString name = m.captured(2);
        const int value = m.captured(3).toInt();
        int last;
        if (name == QLatin1String("length"))
            last = value == 0 ? clip.size() - 1 : first + value - 1;
        else if (name == QLatin1String("end"))
            last = value;
        else if (value == 0)
            last = clip.size() - 1;
        else if (value < 0)
            last = first - value - 1;
        else
            last = value;
        if (first < 0 || last < first || last >= clip.size()) {
            *error = QStringLiteral("%1 outside a clip of %2 frames").arg(text).arg(clip.size());
            return false;
        }
        for (int f = first; f <= last; ++f)
            *result << clip.at(f);
    }
    return true;
}

// The key frames with their leading pictures (key -> count) as the H.264 codec tells them.
QList<KeyFrame> keyFramesOf(const QList<int> &keys, const QMap<int, int> &leading)
{
    QList<int> counts;
    for (const int key : keys)
        counts << leading.value(key);
    return H264Codec::instance().keyFrames(keys, counts);
}

struct Played
{
    QList<int> frames;
    QString error;
};

// Plays plan and split as the tools do: mkvmerge writes each piece's range, a copied piece
// goes to the output as it is, an edge piece through its frame selection under the frame
// server's Trim rules, pieces in order. With leading pictures (open GOPs, key -> count) a split
// range starts before its key frame in display order, at key - count, and its first count frames
// reach neither a copy nor the frame server.
// A copied head keeps only some of its piece's pictures, in decoding order (decodeOrder: display index
// by decoding index): they must be the piece's first pictures but for leading ones.
Played play(const QList<int> &keys, int frameCount, const QStringList &cuts,
            const QMap<int, int> &leading = QMap<int, int>(), const QList<int> &decodeOrder = QList<int>(),
            CutPlan *planned = nullptr)
{
    Played played;
    CutPlanner planner(keys, frameCount, Rational(25, 1));
    planner.setLeadingPictures(keyFramesOf(keys, leading));
    planner.setDecodeOrder(decodeOrder);
    const CutPlan plan = planner.plan(rangesOf(cuts), s_input);
    if (planned)
        *planned = plan;
    QMap<int, int> leadingAtSplit;
    for (const int key : keys)
        leadingAtSplit.insert(key - leading.value(key), leading.value(key));
    const QList<QList<int>> passes = plan.splitPasses();
    if (leading.isEmpty() && passes.size() > 1) {
        played.error = QStringLiteral("%1 splits without open GOPs").arg(passes.size());
        return played;
    }
    QVector<bool> split(plan.pieces.size());
    for (const QList<int> &pass : passes) {
        const QStringList parts = plan.splitParts(pass);
        int previousEnd = -1;
        for (int j = 0; j < parts.size(); ++j) {
            const int a = parts.at(j).section(QLatin1Char('-'), 0, 0).toInt();
            const int b = parts.at(j).section(QLatin1Char('-'), 1, 1).toInt();
            // mkvmerge: each range must start and end where it splits (or the frame count), in order.
            if (!leadingAtSplit.contains(a) || (b != frameCount && !leadingAtSplit.contains(b)) || b <= a ||
                a < previousEnd) {
                played.error = QStringLiteral("unusable split range %1").arg(parts.at(j));
                return played;
            }
            previousEnd = b;
        }
        // Pieces of one range share its file.
        const QList<int> files = CutPlan::fileOfPiece(plan.pieces, pass);
        for (int j = 0; j < pass.size(); ++j) {
            const FrameRange &range = plan.pieces.at(pass.at(j)).source;
            split[pass.at(j)] =
                files.at(j) < parts.size() &&
                parts.at(files.at(j)) == QStringLiteral("%1-%2").arg(range.start).arg(range.end);
        }
    }
    if (split.contains(false)) {
        played.error = QStringLiteral("a piece is in no split");
        return played;
    }
    for (const PlanPiece &piece : plan.pieces) {
        const int a = piece.source.start;
        QList<int> pieceFrames;
        for (int f = a + leadingAtSplit.value(a); f < piece.source.end; ++f)
            pieceFrames << f;
        if (piece.isHead()) {
            QList<int> shown;
            int kept = 0;
            for (int unit = 0; unit < piece.source.count(); ++unit) {
                const int frame = decodeOrder.at(piece.source.start + unit);
                const bool keep = std::any_of(piece.headUnits.cbegin(), piece.headUnits.cend(),
                                              [unit](const FrameRange &r) { return r.contains(unit); });
                if (keep) {
                    shown << frame;
                    ++kept;
                } else if (frame >= piece.firstServed() && kept < piece.outputFrames()) {
                    played.error = QStringLiteral("the head of piece %1 skips its picture %2")
                                       .arg(piece.number)
                                       .arg(unit);
                    return played;
                }
            }
            std::sort(shown.begin(), shown.end());
            played.frames << shown;
            continue;
        }
        if (piece.kind == PlanPiece::Kind::Copy) {
            played.frames << pieceFrames;
            continue;
        }
        QList<int> selected;
        if (!applySelection(piece.trimText(), pieceFrames, &selected, &played.error))
            return played;
        if (selected.size() != piece.outputFrames()) {
            played.error = QStringLiteral("piece %1 selects %2 frames, planned %3")
                               .arg(piece.number)
                               .arg(selected.size())
                               .arg(piece.outputFrames());
            return played;
        }
        played.frames << selected;
    }
    return played;
}

QList<int> wanted(const QStringList &cuts)
{
    QList<int> frames;
    for (const QString &cut : cuts) {
        for (int f = cut.section('-', 0, 0).toInt(); f < cut.section('-', 1, 1).toInt(); ++f)
            frames << f;
    }
    return frames;
}

QString framesText(const QList<int> &frames)
{
    QStringList texts;
    for (int i = 0; i < frames.size(); ++i) {
        int j = i;
        while (j + 1 < frames.size() && frames.at(j + 1) == frames.at(j) + 1)
            ++j;
        texts << QStringLiteral("%1..%2").arg(frames.at(i)).arg(frames.at(j));
        i = j;
    }
    return texts.join(QLatin1Char(' '));
}

// A decoding order as x264 makes it: each key frame, then its leading pictures, then the rest of
// its group in mini-groups of bFrames B-frames before their P-frame (the middle B-frame first
// under a pyramid); a mini-group cut short by the next key frame's leading pictures is shorter.
QList<int> decodeOrderOf(const QList<int> &keys, int frameCount, const QMap<int, int> &leading, int bFrames,
                         bool pyramid)
{
    QList<int> order;
    const auto miniGroup = [&order, pyramid](int first, int anchor, bool withAnchor) {
        if (withAnchor)
            order << anchor;
        const int middle = (first + anchor - 1) / 2;
        if (pyramid && anchor - first > 2)
            order << middle;
        for (int f = first; f < anchor; ++f) {
            if (!(pyramid && anchor - first > 2 && f == middle))
                order << f;
        }
    };
    for (int k = 0; k < keys.size(); ++k) {
        const int key = keys.at(k);
        const int next = k + 1 < keys.size() ? keys.at(k + 1) : frameCount;
        const int end = next - (k + 1 < keys.size() ? leading.value(next) : 0);
        order << key;
        miniGroup(key - leading.value(key), key, false);
        for (int p = key + 1; p < end;) {
            const int anchor = qMin(p + bFrames, end - 1);
            miniGroup(p, anchor, true);
            p = anchor + 1;
        }
    }
    return order;
}

// Cut ends near key frames are where plans go wrong: draw them there often.
int interestingFrame(QRandomGenerator &random, const QList<int> &keys, int frameCount)
{
    const int pick = random.bounded(10);
    if (pick < 5) {
        const int key = keys.at(random.bounded(keys.size()));
        return qBound(0, key + random.bounded(-2, 3), frameCount);
    }
    if (pick == 5)
        return random.bounded(2) ? 0 : frameCount;
    return random.bounded(frameCount + 1);
}

QStringList randomCuts(QRandomGenerator &random, const QList<int> &keys, int frameCount)
{
    const int count = 1 + random.bounded(4);
    QList<int> points;
    for (int i = 0; i < 2 * count; ++i)
        points << interestingFrame(random, keys, frameCount);
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    QStringList cuts;
    for (int i = 0; i + 1 < points.size(); i += 2)
        cuts << QStringLiteral("%1-%2").arg(points.at(i)).arg(points.at(i + 1));
    return cuts;
}

} // namespace

void TestCutPlan::initTestCase() {}

void TestCutPlan::recordsOfTheCases_data()
{
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("records");
    QTest::addColumn<QString>("audio");

    QTest::newRow("A1") << "300-400"
                        << "{250,500,300,400}"
                        << "00:00:12.000-00:00:16.000";
    QTest::newRow("A1 end on the next key frame") << "300-500"
                                                  << "{250,500,300,500}"
                                                  << "00:00:12.000-00:00:20.000";
    QTest::newRow("A2") << "300-600"
                        << "{250,750,300,600}"
                        << "00:00:12.000-00:00:24.000";
    QTest::newRow("B4") << "300-800"
                        << "{250,500,300,500} {500,750,500,750} {750,1000,750,800}"
                        << "00:00:12.000-00:00:32.000";
    QTest::newRow("B end on a key frame") << "300-750"
                                          << "{250,500,300,500} {500,750,500,750}"
                                          << "00:00:12.000-00:00:30.000";
    QTest::newRow("B3") << "300-999"
                        << "{250,500,300,500} {500,750,500,750} {750,1000,750,999}"
                        << "00:00:12.000-00:00:39.960";
    QTest::newRow("whole video") << "0-1000"
                                 << "{0,250,0,250} {250,1000,250,1000}"
                                 << "-00:00:40.000";
    QTest::newRow("last group") << "750-1000"
                                << "{750,1000,750,1000}"
                                << "00:00:30.000-00:00:40.000";
    QTest::newRow("start on a key frame, end in the next group") << "250-600"
                                                                 << "{250,500,250,500} {500,750,500,600}"
                                                                 << "00:00:10.000-00:00:24.000";
}

void TestCutPlan::recordsOfTheCases()
{
    QFETCH(QString, cut);
    QFETCH(QString, records);
    QFETCH(QString, audio);
    const CutPlan plan = planFor(regularKeys(), 1000, {cut});
    QCOMPARE(recordsText(plan.records), records);
    QCOMPARE(plan.audioCuts, QStringList{audio});
}

void TestCutPlan::sourceTimes_data()
{
    QTest::addColumn<QList<int>>("times"); // ms per frame, display order
    QTest::addColumn<int>("endMs");        // end of the last frame
    QTest::addColumn<QStringList>("cuts");
    QTest::addColumn<QList<int>>("output"); // ms per output frame; empty: refused
    QTest::addColumn<QStringList>("audio");

    // Four frames every 40 ms from 21 ms, then every 20 ms.
    const QList<int> vfr{21, 61, 101, 141, 161, 181, 201, 221};
    QTest::newRow("from frame 0 keeps the start")
        << vfr << 241 << QStringList{"0-2", "5-7"} << QList<int>{21, 61, 101, 121}
        << QStringList{"-00:00:00.101", "00:00:00.181-00:00:00.221"};
    QTest::newRow("later start, across the change, to the end")
        << vfr << 241 << QStringList{"2-5", "7-8"} << QList<int>{0, 40, 60, 80}
        << QStringList{"00:00:00.101-00:00:00.181", "00:00:00.221-00:00:00.241"};
    QTest::newRow("times that do not rise are refused")
        << QList<int>{0, 40, 40, 80} << 120 << QStringList{"1-4"} << QList<int>() << QStringList();
}

// With the source's own frame times every kept frame keeps its time less the removed time, and the
// audio is cut at the kept frames' times.
void TestCutPlan::sourceTimes()
{
    QFETCH(QList<int>, times);
    QFETCH(int, endMs);
    QFETCH(QStringList, cuts);
    QFETCH(QList<int>, output);
    QFETCH(QStringList, audio);
    QList<qint64> timesNs;
    for (const int ms : times)
        timesNs << qint64(ms) * 1000000;
    CutPlanner planner({0}, times.size(), Rational(25, 1));
    planner.setFrameTimes(timesNs, qint64(endMs) * 1000000);
    const CutPlan plan = planner.plan(rangesOf(cuts), s_input);
    QList<int> actual;
    for (const qint64 ns : plan.outputTimesNs)
        actual << int(ns / 1000000);
    QCOMPARE(actual, output);
    QCOMPARE(plan.refusal.isEmpty(), !output.isEmpty());
    if (!output.isEmpty())
        QCOMPARE(plan.audioCuts, audio);
}

void TestCutPlan::audioOnHalfMilliseconds_data()
{
    QTest::addColumn<int>("num");
    QTest::addColumn<int>("den");
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("audio");

    // Kept frames that start on half a millisecond: the split rounds it up, as the frame times do.
    QTest::newRow("23.976, frame 12 at 500.5 ms") << 24000 << 1001 << "12-24"
                                                  << "00:00:00.501-00:00:01.001";
    QTest::newRow("29.97, frame 1935 at 64564.5 ms") << 30000 << 1001 << "1935-1950"
                                                     << "00:01:04.565-00:01:05.065";
    QTest::newRow("59.94, frame 3870 at 64564.5 ms") << 60000 << 1001 << "3870-3900"
                                                     << "00:01:04.565-00:01:05.065";
    QTest::newRow("23.976, ends at 500.5 ms") << 24000 << 1001 << "1-12"
                                              << "00:00:00.042-00:00:00.501";
}

// The audio is cut at the same millisecond whether the frames are timed by the rate or by their times.
void TestCutPlan::audioOnHalfMilliseconds()
{
    QFETCH(int, num);
    QFETCH(int, den);
    QFETCH(QString, cut);
    QFETCH(QString, audio);
    const int frames = 4000;
    CutPlanner byRate({0}, frames, Rational(num, den));
    QCOMPARE(byRate.plan(rangesOf({cut}), s_input).audioCuts, QStringList{audio});
    QList<qint64> timesNs;
    for (int f = 0; f < frames; ++f)
        timesNs << qint64(f) * den * 1000000000LL / num;
    CutPlanner byTimes({0}, frames, Rational(num, den));
    byTimes.setFrameTimes(timesNs, qint64(frames) * den * 1000000000LL / num);
    QCOMPARE(byTimes.plan(rangesOf({cut}), s_input).audioCuts, QStringList{audio});
}

void TestCutPlan::trimsOfTheCases_data()
{
    QTest::addColumn<QStringList>("cuts");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QStringList>("trims"); // per piece: "KEEP" or its frame selection

    QTest::newRow("single piece") << QStringList{"300-400"} << QStringList{"250-500"}
                                  << QStringList{"Trim(50,length=100)"};
    QTest::newRow("start inside a group keeps its last frame")
        << QStringList{"300-800"} << QStringList{"250-500", "500-750", "750-1000"}
        << QStringList{"Trim(50,length=200)", "KEEP", "Trim(0,length=50)"};
    QTest::newRow("end before a group end is re-encoded")
        << QStringList{"300-999"} << QStringList{"250-500", "500-750", "750-1000"}
        << QStringList{"Trim(50,length=200)", "KEEP", "Trim(0,length=249)"};
    QTest::newRow("whole video is one kept piece")
        << QStringList{"0-1000"} << QStringList{"0-1000"} << QStringList{"KEEP"};
    QTest::newRow("two cuts in one group") << QStringList{"300-350", "400-450"} << QStringList{"250-500"}
                                           << QStringList{"Trim(50,length=50)+Trim(150,length=50)"};
    QTest::newRow("cuts in adjacent groups") << QStringList{"300-400", "600-700"} << QStringList{"250-750"}
                                             << QStringList{"Trim(50,length=100)+Trim(350,length=100)"};
    // The last group is copied whole when a cut reaches the end of the video.
    QTest::newRow("cut to the end copies the last group")
        << QStringList{"600-1000"} << QStringList{"500-750", "750-1000"}
        << QStringList{"Trim(100,length=150)", "KEEP"};
    QTest::newRow("cut of exactly one group is copied")
        << QStringList{"250-500"} << QStringList{"250-500"} << QStringList{"KEEP"};
}

void TestCutPlan::trimsOfTheCases()
{
    QFETCH(QStringList, cuts);
    QFETCH(QStringList, parts);
    QFETCH(QStringList, trims);
    const CutPlan plan = planFor(regularKeys(), 1000, cuts);
    QCOMPARE(plan.splitParts(), parts);
    QStringList actual;
    for (const PlanPiece &piece : plan.pieces)
        actual << (piece.kind == PlanPiece::Kind::Copy ? QStringLiteral("KEEP") : piece.trimText());
    QCOMPARE(actual, trims);
}

void TestCutPlan::logLines()
{
    QStringList lines;
    const InfoSink sink = [&lines](const QString &line) { lines << line; };
    planFor(regularKeys(), 1000, {"300-400", "600-700"}, sink);
    QCOMPARE(lines.first(), QStringLiteral("collecting cut list and audio cuts,.."));
    QVERIFY(lines.contains(" current cut: 300-400"));
    QVERIFY(lines.contains("   A1: adding to cuts: 250 300-400 500"));
    QVERIFY(lines.contains(" -> time cut: 00:00:12.000-00:00:16.000"));
    QVERIFY(lines.contains(" -> calculated audio length: 00:00:08.000, in seconds: 8"));
    QVERIFY(lines.contains(" -> calculated video length: 00:00:08.000, in seconds: 8"));

    lines.clear();
    planFor(regularKeys(), 1000, {"300-750"}, sink);
    QVERIFY(lines.contains(" no end cut needed, middle cut ends with end"));
    lines.clear();
    planFor(regularKeys(), 1000, {"300-999"}, sink);
    QVERIFY(lines.contains("   B3: adding middle&endCut to cuts: 750 750-999 1000"));
    QVERIFY(lines.contains("  adding(6) movie_cut_002.mkv <> KEEP for 500-750"));
}

void TestCutPlan::simulation_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<QList<int>>("leading");
    QTest::addColumn<int>("bFrames"); // -1: no decoding order known
    QTest::addColumn<bool>("pyramid");

    QTest::newRow("regular") << regularKeys() << 1000 << QList<int>() << -1 << false;
    QTest::newRow("short gops") << QList<int>{0, 24, 48, 72, 96, 120, 144, 168, 192} << 200 << QList<int>()
                                << -1 << false;
    QTest::newRow("irregular") << QList<int>{0, 3, 40, 41, 97, 180, 260, 261, 262, 400} << 430 << QList<int>()
                               << -1 << false;
    QTest::newRow("single group") << QList<int>{0} << 300 << QList<int>() << -1 << false;
    QTest::newRow("every frame a key frame")
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 10 << QList<int>() << -1 << false;
    // Open GOPs: x264 --open-gop with 3 and 2 B-frames (pyramid or not, the same count of leading
    // pictures), groups of one key frame and its leading pictures, and a mix with closed groups.
    QTest::newRow("open, 3 leading") << QList<int>{0, 48, 96, 144} << 150 << QList<int>{0, 3, 3, 3} << -1
                                     << false;
    QTest::newRow("open, 2 leading") << QList<int>{0, 48, 96, 144} << 150 << QList<int>{0, 2, 2, 2} << -1
                                     << false;
    QTest::newRow("open, short groups")
        << QList<int>{0, 5, 9, 13, 14, 20} << 24 << QList<int>{0, 3, 2, 3, 0, 1} << -1 << false;
    QTest::newRow("open and closed") << QList<int>{0, 30, 60, 61, 90, 120} << 140
                                     << QList<int>{0, 3, 0, 0, 1, 3} << -1 << false;
    // With the decoding order known, end groups keep their decodable heads.
    QTest::newRow("heads: no B-frames") << regularKeys() << 1000 << QList<int>() << 0 << false;
    QTest::newRow("heads: 2 B-frames") << regularKeys() << 1000 << QList<int>() << 2 << false;
    QTest::newRow("heads: 3 B-frames, pyramid") << regularKeys() << 1000 << QList<int>() << 3 << true;
    QTest::newRow("heads: short gops, 3 B-frames")
        << QList<int>{0, 24, 48, 72, 96, 120, 144, 168, 192} << 200 << QList<int>() << 3 << false;
    QTest::newRow("heads: irregular, pyramid")
        << QList<int>{0, 3, 40, 41, 97, 180, 260, 261, 262, 400} << 430 << QList<int>() << 3 << true;
    QTest::newRow("heads: every frame a key frame")
        << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 10 << QList<int>() << 0 << false;
    QTest::newRow("heads: open, 3 leading, pyramid")
        << QList<int>{0, 48, 96, 144} << 150 << QList<int>{0, 3, 3, 3} << 3 << true;
    QTest::newRow("heads: open and closed")
        << QList<int>{0, 30, 60, 61, 90, 120} << 140 << QList<int>{0, 3, 0, 0, 1, 3} << 3 << false;
}

void TestCutPlan::simulation()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, frameCount);
    QFETCH(QList<int>, leading);
    QFETCH(int, bFrames);
    QFETCH(bool, pyramid);
    QMap<int, int> leadingOf;
    for (int i = 0; i < leading.size(); ++i)
        leadingOf.insert(keys.at(i), leading.at(i));
    const QList<int> order =
        bFrames >= 0 ? decodeOrderOf(keys, frameCount, leadingOf, bFrames, pyramid) : QList<int>();

    QList<QStringList> cases;
    // Edges of every group: starts and ends on, before and after key frames (and inside their
    // leading pictures), first and last frame.
    for (const int key : keys) {
        const int lead = leadingOf.value(key);
        for (const int start : {key - lead - 1, key - lead, key - 1, key, key + 1}) {
            for (const int end : {key - lead, key - 1, key, key + 1, key + 2, frameCount - 1, frameCount}) {
                if (start >= 0 && end > start && end <= frameCount)
                    cases << QStringList{QStringLiteral("%1-%2").arg(start).arg(end)};
            }
        }
    }
    // The cases of the planning tables, played too.
    if (frameCount == 1000) {
        for (const char *list :
             {"300-400", "300-600", "300-800", "300-750", "300-999", "0-1000", "750-1000", "300-400 600-700",
              "300-350 400-450", "0-1 999-1000", "249-251 499-501 749-751", "250-500", "250-600",
              "0-250 500-750", "100-200 260-270 280-290 740-760"})
            cases << QString::fromLatin1(list).split(QLatin1Char(' '));
    }
    QRandomGenerator random(20241216);
    for (int i = 0; i < 400; ++i) {
        const QStringList cuts = randomCuts(random, keys, frameCount);
        if (!cuts.isEmpty())
            cases << cuts;
    }

    qInfo("%d cut lists", int(cases.size()));
    int heads = 0;
    for (const QStringList &cuts : qAsConst(cases)) {
        CutPlan plan;
        const Played played = play(keys, frameCount, cuts, leadingOf, order, &plan);
        const QString context = cuts.join(QLatin1Char(' '));
        QVERIFY2(played.error.isEmpty(), qPrintable(context + ": " + played.error));
        QVERIFY2(played.frames == wanted(cuts), qPrintable(context + ": kept " + framesText(played.frames) +
                                                           ", wanted " + framesText(wanted(cuts))));
        // After a head, what is re-encoded of its group is at most one mini-group; edges that follow
        // each other on one piece are one edge.
        for (int i = 0; i < plan.pieces.size(); ++i) {
            const PlanPiece &head = plan.pieces.at(i);
            if (i > 0 && head.kind == PlanPiece::Kind::Encode)
                QVERIFY2(plan.pieces.at(i - 1).kind == PlanPiece::Kind::Copy ||
                             plan.pieces.at(i - 1).source != head.source,
                         qPrintable(context + QStringLiteral(": pieces %1 and %2 are two edges on one piece")
                                                  .arg(i)
                                                  .arg(head.number)));
            if (!head.isHead())
                continue;
            ++heads;
            const PlanPiece tail = plan.pieces.value(i + 1);
            if (tail.kind == PlanPiece::Kind::Encode && tail.source == head.source &&
                tail.firstServed() + tail.trims.first().offset == head.headEnd)
                QVERIFY2(tail.trims.first().length <= bFrames,
                         qPrintable(context + QStringLiteral(": %1 frames after the head of piece %2")
                                                  .arg(tail.trims.first().length)
                                                  .arg(head.number)));
        }
    }
    // Heads where the order is known (and a group is cut after its key frame), none without it.
    QCOMPARE(heads > 0, bFrames >= 0 && keys.size() < frameCount);
}

void TestCutPlan::openGopPieces_data()
{
    QTest::addColumn<QString>("cut");
    QTest::addColumn<QString>("pieces"); // kind, split range, leading pictures not shown, selection

    QTest::newRow("whole video: one copy") << "0-150"
                                           << "C 0-150 0";
    QTest::newRow("from a key frame: split before its leading pictures") << "48-150"
                                                                         << "C 45-150 3";
    QTest::newRow("edges around one group")
        << "10-100"
        << "E 0-93 0 Trim(10,length=38); C 45-93 3; E 45-141 3 Trim(45,length=7)";
    QTest::newRow("ending on a key frame: its leading pictures re-encoded")
        << "0-96"
        << "C 0-93 0; E 45-141 3 Trim(45,length=3)";
    // With the decoding order known (3 B-frames): the leading pictures of the key frame after a whole
    // copy decode after it as in the source, so the copy goes on with them and that group's head.
    QTest::newRow("heads: a copy goes on with the next key frame's leading pictures")
        << "10-100"
        << "E 0-93 0 Trim(10,length=38); C 45-141 3 frames 48-97; E 93-141 3 Trim(1,length=3)";
    QTest::newRow("heads: after an edge, the leading pictures stay re-encoded")
        << "60-100"
        << "E 45-141 3 Trim(12,length=36); C 93-141 3 frames 96-97; E 93-141 3 Trim(1,length=3)";
}

// Key frames 48, 96 and 144 with three leading pictures each, as x264 --open-gop makes them. Edges
// read their piece from the key frame before their first frame's: the frame server goes wrong on a
// piece that starts at a key frame that is no IDR picture.
void TestCutPlan::openGopPieces()
{
    QFETCH(QString, cut);
    QFETCH(QString, pieces);
    const QList<int> keys{0, 48, 96, 144};
    const QMap<int, int> leading{{48, 3}, {96, 3}, {144, 3}};
    CutPlanner planner(keys, 150, Rational(25, 1));
    planner.setLeadingPictures(keyFramesOf(keys, leading));
    const QList<int> order = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("heads:"))
                                 ? decodeOrderOf(keys, 150, leading, 3, false)
                                 : QList<int>();
    planner.setDecodeOrder(order);
    const CutPlan plan = planner.plan(rangesOf({cut}), s_input);
    QStringList texts;
    for (const PlanPiece &piece : plan.pieces)
        texts << QStringLiteral("%1 %2 %3 %4")
                     .arg(piece.kind == PlanPiece::Kind::Copy ? "C" : "E",
                          rangeText(piece.source.start, piece.source.end))
                     .arg(piece.leading)
                     .arg(piece.isHead()
                              ? QStringLiteral("frames ") + rangeText(piece.firstServed(), piece.headEnd)
                              : piece.trimText())
                     .trimmed();
    QCOMPARE(texts.join(QStringLiteral("; ")), pieces);
    // The plan keeps what was asked for.
    const Played played = play(keys, 150, {cut}, leading, order);
    QVERIFY2(played.error.isEmpty(), qPrintable(played.error));
    QCOMPARE(played.frames, wanted({cut}));
}

QTEST_GUILESS_MAIN(TestCutPlan)
#include "tst_cut_plan.moc"
