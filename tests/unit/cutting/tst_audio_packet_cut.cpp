#include "cutting/audio_packet_cut.h"

#include <QtTest>

Q_DECLARE_METATYPE(TimeRange)

namespace {

const qint64 s_ms = 1000000;

// Packets of a fixed length (ms) from 0, then where the last one ends (below the given end, ms), as ns.
QList<qint64> grid(int lengthMs, int endMs)
{
    QList<qint64> times;
    for (int t = 0; t < endMs; t += lengthMs)
        times << t * s_ms;
    return times;
}

QList<TimeRange> rangesMs(const QList<QPair<int, int>> &ranges)
{
    QList<TimeRange> result;
    for (const auto &range : ranges)
        result << TimeRange{Rational(range.first, 1000), Rational(range.second, 1000)};
    return result;
}

QList<qint64> ms(const QList<int> &values)
{
    QList<qint64> result;
    for (const int value : values)
        result << value * s_ms;
    return result;
}

} // namespace

class TestAudioPacketCut : public QObject
{
    Q_OBJECT

private slots:
    void plan_data();
    void plan();
    void readTimestamps();
};

void TestAudioPacketCut::plan_data()
{
    QTest::addColumn<QList<qint64>>("packets");
    QTest::addColumn<QList<TimeRange>>("ranges");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QList<qint64>>("times");

    // AC-3 at 32 ms, video from 5 ms: a packet belongs to the range that holds its middle, the split
    // points lie between packets, the first range's packets keep their offset to its start, and the
    // second range goes on where the first ended (its first packet 8 ms before its own place).
    QList<qint64> ac3Times = ms({11, 43});
    for (int t = 75; t <= 2571; t += 32)
        ac3Times << t * s_ms;
    ac3Times << 2603 * s_ms << 2635 * s_ms << 2667 * s_ms; // what may follow the last range
    QTest::newRow("two ranges") << grid(32, 4000) << rangesMs({{405, 1605}, {2205, 3605}})
                                << QStringList{"00:00:00.400000000-00:00:01.584000000",
                                               "00:00:02.192000000-00:00:03.600000000"}
                                << ac3Times;
    // Each range's last packet runs 10 ms past its end and the next range's first starts 5 ms
    // before its start: the ranges go on back to back, each within half a packet (15 ms) of its own
    // place (15, 0, 15 ms late). Waiting at every join instead would add up to 15, 30, 45 ms.
    QTest::newRow("joins do not add up")
        << grid(30, 600) << rangesMs({{0, 80}, {125, 200}, {245, 320}, {365, 440}})
        << QStringList{"-00:00:00.075000000", "00:00:00.105000000-00:00:00.195000000",
                       "00:00:00.255000000-00:00:00.315000000", "00:00:00.345000000-00:00:00.435000000"}
        << ms({0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 360, 390});
    // A range without any packet's middle gives no part but still removes its time; the packet whose
    // middle starts the next range would start before the output and is left out; the last range
    // runs past the last packet.
    QTest::newRow("empty range, open end")
        << grid(30, 300) << rangesMs({{40, 44}, {100, 400}})
        << QStringList{"00:00:00.105000000-00:00:00.255000000"} << ms({24, 54, 84, 114, 144});
}

void TestAudioPacketCut::plan()
{
    QFETCH(QList<qint64>, packets);
    QFETCH(QList<TimeRange>, ranges);
    QFETCH(QStringList, parts);
    QFETCH(QList<qint64>, times);
    const AudioPacketCut cut = AudioPacketCut::plan(packets, ranges);
    QCOMPARE(cut.parts, parts);
    QCOMPARE(cut.outputTimesNs, times);
    // The file written for the mux reads back the same.
    QCOMPARE(AudioPacketCut::readTimestamps(AudioPacketCut::timestampsText(cut.outputTimesNs)), times);
}

void TestAudioPacketCut::readTimestamps()
{
    QCOMPARE(AudioPacketCut::readTimestamps("# timestamp format v2\n0\n21.333333\n\n42.666667\n"),
             (QList<qint64>{0, 21333333, 42666667}));
    QVERIFY(AudioPacketCut::readTimestamps("0\n21\n").isEmpty());
    QVERIFY(AudioPacketCut::readTimestamps("# timestamp format v2\n0\nnan\n").isEmpty());
    QVERIFY(AudioPacketCut::readTimestamps("# timestamp format v2\n0\nabc\n").isEmpty());
}

QTEST_GUILESS_MAIN(TestAudioPacketCut)
#include "tst_audio_packet_cut.moc"
