#include "common/helpers.h"
#include "cutting/cut_executor.h"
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
    void simulation_data();
    void simulation();
};

namespace {

const QString s_input = QStringLiteral("/src/movie.mkv");
const QString s_output = QStringLiteral("/out/result.mkv");
const QString s_temp = QStringLiteral("/tmp/job");

QStringList keyFrameList(const QList<int> &keys)
{
    QStringList list;
    for (const int key : keys)
        list << QStringLiteral("%1, 00:00:00.000").arg(key);
    return list;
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

struct Played
{
    QList<int> frames;
    QString error;
};

// Plays plan and split as the tools do.
Played play(const QList<int> &keys, int frameCount, const QStringList &cuts)
{
    Played played;
    CutPlanner planner(keyFrameList(keys), frameCount, 25.0);
    planner.collectCutList(cuts);
    planner.buildTrimsAndVideoParts(s_input);
    const QStringList parts = planner.mkvVideoParts();
    const QMap<QString, QString> trims = planner.trimList();
    const QMap<QString, int> counts = planner.trimFrameCounts();

    // mkvmerge: each range must start and end on key frames (or the frame count), in order.
    QStringList splitFiles;
    QMap<QString, QList<int>> pieceFrames;
    int previousEnd = -1;
    for (int i = 0; i < parts.size(); ++i) {
        const int a = parts.at(i).section(QLatin1Char('-'), 0, 0).toInt();
        const int b = parts.at(i).section(QLatin1Char('-'), 1, 1).toInt();
        if (!keys.contains(a) || (b != frameCount && !keys.contains(b)) || b <= a || a < previousEnd) {
            played.error = QStringLiteral("unusable split range %1").arg(parts.at(i));
            return played;
        }
        previousEnd = b;
        const QString file = parts.size() == 1 ? s_temp + QLatin1String("/result.mkv")
                                               : s_temp + QLatin1String("/result-") + padTo3(i + 1) + ".mkv";
        splitFiles << file;
        for (int f = a; f < b; ++f)
            pieceFrames[file] << f;
    }

    CutExecutor executor;
    executor.prepare(trims, counts, s_input, s_output, s_temp, QStringLiteral("progressive"));
    QMap<QString, QList<int>> muxed; // sorted by name, as the final mux does
    for (const QString &file : qAsConst(splitFiles)) {
        const QString name = executor.pieceNameOf(file);
        const QString trim = trims.value(name);
        const QString base = file.left(file.lastIndexOf(QLatin1Char('.')));
        if (trim.isEmpty() || trim == QLatin1String("KEEP")) {
            muxed[base + QLatin1String(".264")] = pieceFrames.value(file);
            continue;
        }
        QList<int> selected;
        if (!applySelection(trim, pieceFrames.value(file), &selected, &played.error))
            return played;
        if (selected.size() != counts.value(name)) {
            played.error = QStringLiteral("%1 selects %2 frames, planned %3")
                               .arg(name)
                               .arg(selected.size())
                               .arg(counts.value(name));
            return played;
        }
        muxed[base + QLatin1String("_reencode.264")] = selected;
    }
    if (trims.size() != splitFiles.size()) {
        played.error = QStringLiteral("%1 trims for %2 pieces").arg(trims.size()).arg(splitFiles.size());
        return played;
    }
    for (const QList<int> &frames : qAsConst(muxed))
        played.frames << frames;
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

void TestCutPlan::initTestCase()
{
}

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
                                 << "{0,250,0,250} {250,750,250,750} {750,1000,750,1000}"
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
    CutPlanner planner(keyFrameList(regularKeys()), 1000, 25.0);
    planner.collectCutList({cut});
    QCOMPARE(recordsText(planner.cutRecords()), records);
    QCOMPARE(planner.audioCuts(), QStringList{audio});
}

void TestCutPlan::trimsOfTheCases_data()
{
    QTest::addColumn<QStringList>("cuts");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QStringList>("trims"); // "name=value", sorted by name

    QTest::newRow("single piece keyed by the source")
        << QStringList{"300-400"} << QStringList{"250-500"} << QStringList{s_input + "=Trim(50,length=100)"};
    QTest::newRow("start inside a group keeps its last frame")
        << QStringList{"300-800"} << QStringList{"250-500", "500-750", "750-1000"}
        << QStringList{"movie_cut_001.mkv=Trim(50,length=200)", "movie_cut_002.mkv=KEEP",
                       "movie_cut_003.mkv=Trim(0,length=50)"};
    QTest::newRow("end before a group end is re-encoded")
        << QStringList{"300-999"} << QStringList{"250-500", "500-750", "750-1000"}
        << QStringList{"movie_cut_001.mkv=Trim(50,length=200)", "movie_cut_002.mkv=KEEP",
                       "movie_cut_003.mkv=Trim(0,length=249)"};
    QTest::newRow("whole video is one kept piece")
        << QStringList{"0-1000"} << QStringList{"0-1000"} << QStringList{s_input + "=KEEP"};
    QTest::newRow("two cuts in one group")
        << QStringList{"300-350", "400-450"} << QStringList{"250-500"}
        << QStringList{s_input + "=Trim(50,length=50)+Trim(150,length=50)"};
    QTest::newRow("cuts in adjacent groups")
        << QStringList{"300-400", "600-700"} << QStringList{"250-750"}
        << QStringList{s_input + "=Trim(50,length=100)+Trim(350,length=100)"};
    QTest::newRow("cut of exactly one group is copied")
        << QStringList{"250-500"} << QStringList{"250-500"} << QStringList{s_input + "=KEEP"};
}

void TestCutPlan::trimsOfTheCases()
{
    QFETCH(QStringList, cuts);
    QFETCH(QStringList, parts);
    QFETCH(QStringList, trims);
    CutPlanner planner(keyFrameList(regularKeys()), 1000, 25.0);
    planner.collectCutList(cuts);
    planner.buildTrimsAndVideoParts(s_input);
    QCOMPARE(planner.mkvVideoParts(), parts);
    QStringList actual;
    const QMap<QString, QString> trimList = planner.trimList();
    for (auto it = trimList.cbegin(); it != trimList.cend(); ++it)
        actual << it.key() + QLatin1Char('=') + it.value();
    QCOMPARE(actual, trims);
}

void TestCutPlan::logLines()
{
    QStringList lines;
    CutPlanner planner(keyFrameList(regularKeys()), 1000, 25.0,
                       [&lines](const QString &line) { lines << line; });
    planner.collectCutList({"300-400", "600-700"});
    QCOMPARE(lines.first(), QStringLiteral("collecting cut list and audio cuts,.."));
    QVERIFY(lines.contains(" current cut: 300-400"));
    QVERIFY(lines.contains("   A1: adding to cuts: 250 300-400 500"));
    QVERIFY(lines.contains(" -> time cut: 00:00:12.000-00:00:16.000"));
    QCOMPARE(lines.at(lines.size() - 2),
             QStringLiteral(" -> calculated audio length: 00:00:08.000, in seconds: 8"));
    QCOMPARE(lines.last(), QStringLiteral(" -> calculated video length: 00:00:08.000, in seconds: 8"));

    lines.clear();
    planner.collectCutList({"300-750"});
    QVERIFY(lines.contains(" no end cut needed, middle cut ends with end"));
    lines.clear();
    planner.collectCutList({"300-999"});
    QVERIFY(lines.contains("   B3: adding middle&endCut to cuts: 750 750-999 1000"));
    lines.clear();
    planner.buildTrimsAndVideoParts(s_input);
    QVERIFY(lines.contains("  adding(6) movie_cut_002.mkv <> KEEP for 500-750"));
}

void TestCutPlan::simulation_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("frameCount");

    QTest::newRow("regular") << regularKeys() << 1000;
    QTest::newRow("short gops") << QList<int>{0, 24, 48, 72, 96, 120, 144, 168, 192} << 200;
    QTest::newRow("irregular") << QList<int>{0, 3, 40, 41, 97, 180, 260, 261, 262, 400} << 430;
    QTest::newRow("single group") << QList<int>{0} << 300;
    QTest::newRow("every frame a key frame") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 10;
}

void TestCutPlan::simulation()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, frameCount);

    QList<QStringList> cases;
    // Edges of every group: starts and ends on, before and after key frames, first and last frame.
    for (const int key : keys) {
        for (const int start : {key - 1, key, key + 1}) {
            for (const int end : {key + 1, key + 2, frameCount - 1, frameCount}) {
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
    for (const QStringList &cuts : qAsConst(cases)) {
        const Played played = play(keys, frameCount, cuts);
        const QString context = cuts.join(QLatin1Char(' '));
        QVERIFY2(played.error.isEmpty(), qPrintable(context + ": " + played.error));
        QVERIFY2(played.frames == wanted(cuts), qPrintable(context + ": kept " + framesText(played.frames) +
                                                           ", wanted " + framesText(wanted(cuts))));
    }
}

QTEST_GUILESS_MAIN(TestCutPlan)
#include "tst_cut_plan.moc"
