/*
 * Checks the shared Cutter helpers and SrtCutter through data-driven QtTest rows, where each _data
 * slot fills columns and its partner slot runs once per row. Time parsing and formatting are
 * checked as pure functions. adjustEntries is checked by building entries from compact "from-to"
 * strings with entriesOf and comparing the mapped times as formatted milliseconds. File saving,
 * reading and cut failures are checked on temporary files, with MessageRecorder collecting the
 * cutter's messages by level so exact error and trace text can be asserted.
 */
#include "message_recorder.h"
#include "subtitles/srt_cutter.h"
#include "test_media.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A kept span from start to end seconds, to the millisecond.
TimeRange span(double start, double end)
{
    // Rounding to whole milliseconds over a denominator of 1000 keeps the range exact as a
    // Rational, so span(10.5, 11.5) becomes 10500/1000 to 11500/1000 rather than an inexact binary
    // fraction.
    return {Rational(qRound64(start * 1000), 1000), Rational(qRound64(end * 1000), 1000)};
}

// Keeps 10-20 and 60-90, 40 seconds in all, so in the output the first range covers 0-10 and the
// second 10-40.
const TimeRanges twoCuts{span(10, 20), span(60, 90)};

// "12-15;5-12" -> entries with those times and texts "e0", "e1", ...
QList<SubtitleEntry> entriesOf(const QString &text)
{
    QList<SubtitleEntry> entries;
    // SkipEmptyParts makes an empty string yield no entries, which the rows use for "nothing kept"
    // and for the empty-input case.
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        SubtitleEntry entry;
        // The times are split on '-', so they must be non-negative: "12-12.1" gives from 12 and to
        // 12.1.
        entry.from = part.section(QLatin1Char('-'), 0, 0).toDouble();
        entry.to = part.section(QLatin1Char('-'), 1, 1).toDouble();
        // Each text names the entry's position in the source, so a test can tell which source
        // entry a mapped one came from.
        entry.text = QStringLiteral("e%1").arg(entries.size());
        entries << entry;
    }
    return entries;
}

} // namespace

// QTest::addColumn needs TimeRanges registered as a metatype before it can be used as a column
// type.
Q_DECLARE_METATYPE(TimeRanges)

class TestCutter : public QObject
{
    Q_OBJECT

private slots:
    // Fraction digits are read as a decimal fraction, not as a count of milliseconds: ",50" and
    // ".50" both give half a second.
    void parseTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::newRow("cut list time") << "00:00:10.000" << 10.0;
        QTest::newRow("hours minutes") << "01:02:03.250" << 3723.25;
        QTest::newRow("srt comma") << "00:01:05,250" << 65.25;
        // Qt 5.15 reads a single fraction digit as tenths.
        QTest::newRow("one digit hour, one fraction digit") << "1:02:03.5" << 3723.5;
        QTest::newRow("two fraction digits, comma") << "00:00:01,50" << 1.5;
        QTest::newRow("ass time") << "0:00:01.50" << 1.5;
        QTest::newRow("no fraction") << "1:02:03" << 3723.0;
        QTest::newRow("blanks around") << "  00:01:00.000 " << 60.0;
        QTest::newRow("plain seconds") << "12.5" << 12.5;
        QTest::newRow("plain integer") << "42" << 42.0;
        QTest::newRow("zero") << "0" << 0.0;
        // Unparseable and empty text both yield 0.0 instead of an error, so an empty time acts as
        // the start.
        QTest::newRow("no number") << "abc" << 0.0;
        QTest::newRow("empty (cut from the start)") << "" << 0.0;
    }
    void parseTime()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        // For doubles, QCOMPARE uses a fuzzy comparison, so values such as 3723.25 match without
        // bit-exact equality.
        QCOMPARE(Cutter::parseTime(text), seconds);
    }

    // Zero prints with no fraction at all, while any other whole value such as 12.0 keeps ".000".
    // Hours are not limited to two digits.
    void formatTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00:00";
        QTest::newRow("hours") << 3723.5 << "01:02:03.500";
        QTest::newRow("quarter") << 0.25 << "00:00:00.250";
        QTest::newRow("just below a minute") << 59.999 << "00:00:59.999";
        QTest::newRow("one digit ms") << 0.005 << "00:00:00.005";
        QTest::newRow("two digit ms") << 0.05 << "00:00:00.050";
        QTest::newRow("whole") << 12.0 << "00:00:12.000";
        // Rounding goes to the nearest millisecond before the fields are split, so 1.9996 becomes
        // 2000 ms and the carry moves into seconds, minutes or hours, as in the rows below.
        QTest::newRow("rounds to nearest ms") << 1.0009999 << "00:00:01.001";
        QTest::newRow("below half a ms") << 0.0004 << "00:00:00.000";
        QTest::newRow("carry into seconds") << 1.9996 << "00:00:02.000";
        QTest::newRow("carry into minutes") << 59.9996 << "00:01:00.000";
        QTest::newRow("carry into hours") << 3599.9996 << "01:00:00.000";
        QTest::newRow("a hundred hours") << 360000.0 << "100:00:00.000";
    }
    void formatTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(Cutter::formatTime(seconds), text);
    }

    void adjustEntries_data()
    {
        QTest::addColumn<TimeRanges>("cuts");
        QTest::addColumn<QString>("entries");
        // Mapped entries are written "from-to@index" and separated by ';'; an empty string means
        // no entry survives.
        QTest::addColumn<QString>("expected"); // mapped times and the index of the source entry
        // 0.04 s is 1/25 s.
        QTest::addColumn<double>("minimum");   // the least kept time: one frame at 25 fps unless told
        // Kept 10-20 and 60-90 become 0-10 and 10-40.
        QTest::newRow("inside first range") << twoCuts << "12-15"
                                            << "2-5@0" << 0.04;
        // Clipped to 10-12, then shifted back by 10, which gives 0-2.
        QTest::newRow("starts before first range") << twoCuts << "5-12"
                                                   << "0-2@0" << 0.04;
        QTest::newRow("second range after first") << twoCuts << "5-12;65-70"
                                                  << "0-2@0;15-20@1" << 0.04;
        // 30-40 lies wholly in the removed 20-60 gap and is dropped. 65-70 becomes 65-60+10 = 15
        // to 20, and its source index is 2.
        QTest::newRow("in the gap") << twoCuts << "12-15;30-40;65-70"
                                    << "2-5@0;15-20@2" << 0.04;
        QTest::newRow("before first range") << twoCuts << "1-5;12-15"
                                            << "2-5@1" << 0.04;
        QTest::newRow("after last range") << twoCuts << "65-70;100-101;102-103"
                                          << "15-20@0" << 0.04;
        // Clipped to 85-90, then 85-60+10 = 35, so the result is 35-40.
        QTest::newRow("ends after the kept end") << twoCuts << "85-95"
                                                 << "35-40@0" << 0.04;
        // A cue starting exactly at a kept end overlaps no kept time, so it is dropped.
        QTest::newRow("starts at the end of a range") << twoCuts << "20-25"
                                                      << "" << 0.04;
        // Short cues are kept wherever they overlap kept time: typesetting events, quick lines.
        QTest::newRow("0.1 s inside a range") << twoCuts << "12-12.1;65-65.25"
                                              << "2-2.1@0;15-15.25@1" << 0.04;
        QTest::newRow("one frame is kept") << twoCuts << "12-12.04"
                                           << "2-2.04@0" << 0.04;
        // 0.03 s is below the 0.04 minimum, so only the second cue, 13-13.2, survives, as 3-3.2.
        QTest::newRow("under one frame goes") << twoCuts << "12-12.03;13-13.2"
                                              << "3-3.2@1" << 0.04;
        // With a minimum of zero, even 1 ms of kept time survives.
        QTest::newRow("no minimum keeps any kept time") << twoCuts << "12-12.001"
                                                        << "2-2.001@0" << 0.0;
        QTest::newRow("0.4 s is kept") << twoCuts << "12-12.4;61.1-61.5"
                                       << "2-2.4@0;11.1-11.5@1" << 0.04;
        // 12.7 - 12.3 is 0.3999999999999986 in doubles.
        QTest::newRow("0.4 s despite rounding") << twoCuts << "12.3-12.7;61.7-62.1"
                                                << "2.3-2.7@0;11.7-12.1@1" << 0.04;
        // Clipped to 60-60.3, which maps to 10-10.3; 0.3 s clears the minimum.
        QTest::newRow("clipped short after the gap") << twoCuts << "50-60.3"
                                                     << "10-10.3@0" << 0.04;
        // Only 19.96-20 is kept, exactly one frame, so it survives as 9.96-10.
        QTest::newRow("clipped to one frame before the gap") << twoCuts << "19.96-25"
                                                             << "9.96-10@0" << 0.04;
        // 19.97-20 is 0.03 s and is dropped. 59.99-60.1 is clipped to 60-60.1 and maps to 10-10.1.
        QTest::newRow("clipped under one frame goes") << twoCuts << "19.97-25;59.99-60.1"
                                                      << "10-10.1@1" << 0.04;
        // The kept pieces 19.9-20 and 60-60.2 sit side by side in the output, so the cue becomes
        // the single span 9.9-10.2.
        QTest::newRow("short across the gap") << twoCuts << "19.9-60.2"
                                              << "9.9-10.2@0" << 0.04;
        QTest::newRow("gap to second range") << twoCuts << "30-65"
                                             << "10-15@0" << 0.04;
        QTest::newRow("first range to gap") << twoCuts << "15-30"
                                            << "5-10@0" << 0.04;
        // 15 maps through the first range to 5 and 65 through the second to 15. Both ranges meet
        // at 10 in the output, so one entry covers 5-15.
        QTest::newRow("first range to second") << twoCuts << "15-65"
                                               << "5-15@0" << 0.04;
        // Cues that cover a whole kept range stay on screen through it.
        QTest::newRow("covers first range") << twoCuts << "5-25"
                                            << "0-10@0" << 0.04;
        QTest::newRow("covers last range") << twoCuts << "30-100"
                                           << "10-40@0" << 0.04;
        QTest::newRow("covers everything") << twoCuts << "5-95"
                                           << "0-40@0" << 0.04;
        // 5 clips to the start of the first range, giving 0, and 65 maps to 15.
        QTest::newRow("before first to second") << twoCuts << "5-65"
                                                << "0-15@0" << 0.04;
        // Simultaneous cues keep their own times.
        QTest::newRow("overlap ending in gap") << twoCuts << "12-30;13-19"
                                               << "2-10@0;3-9@1" << 0.04;
        QTest::newRow("overlap into next range") << twoCuts << "15-70;65-68"
                                                 << "5-20@0;15-18@1" << 0.04;
        QTest::newRow("overlap in one range") << twoCuts << "12-18;13-14"
                                              << "2-8@0;3-4@1" << 0.04;
        // ASS events need not come in start order.
        QTest::newRow("unsorted after last range") << twoCuts << "100-101;65-70;12-15"
                                                   << "15-20@1;2-5@2" << 0.04;
        // A kept range starting at 0 shifts nothing, and 9-12 is clipped to 9-10.
        QTest::newRow("cut from the very start") << TimeRanges{span(0, 10)} << "2-4;9-12"
                                                 << "2-4@0;9-10@1" << 0.04;
        // The ranges 1-2, 3-5 and 10.5-11.5 become 0-1, 1-3 and 3-4. 1.5 maps to 0.5 and 4 maps to
        // 4-3+1 = 2. 4.5 maps to 2.5 and 11 maps to 11-10.5+3 = 3.5.
        QTest::newRow("three ranges")
            << TimeRanges{span(1, 2), span(3, 5), span(10.5, 11.5)} << "1.5-4;4.5-11"
            << "0.5-2@0;2.5-3.5@1" << 0.04;
        // A cue whose end comes before its start yields no entry.
        QTest::newRow("malformed cue") << twoCuts << "25-12"
                                       << "" << 0.04;
    }
    void adjustEntries()
    {
        QFETCH(TimeRanges, cuts);
        QFETCH(QString, entries);
        QFETCH(QString, expected);
        QFETCH(double, minimum);
        // The second argument is the debug flag, as traceOnlyWithDebug shows; false keeps the
        // Information trace quiet.
        SrtCutter cutter(nullptr, false);
        cutter.setMinimumDuration(minimum);
        const QList<SubtitleEntry> source = entriesOf(entries);
        // adjustEntries rewrites the list in place, so an untouched copy is kept to look up source
        // texts by index.
        QList<SubtitleEntry> mapped = source;
        cutter.adjustEntries(mapped, cuts);

        const QStringList wanted = expected.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        QCOMPARE(mapped.size(), wanted.size());
        for (int i = 0; i < wanted.size(); ++i) {
            const QString times = wanted.at(i).section(QLatin1Char('@'), 0, 0);
            const int index = wanted.at(i).section(QLatin1Char('@'), 1, 1).toInt();
            // Comparing formatted strings rounds both sides to milliseconds, so floating-point
            // noise below half a millisecond cannot fail a row.
            QCOMPARE(Cutter::formatTime(mapped.at(i).from),
                     Cutter::formatTime(times.section(QLatin1Char('-'), 0, 0).toDouble()));
            QCOMPARE(Cutter::formatTime(mapped.at(i).to),
                     Cutter::formatTime(times.section(QLatin1Char('-'), 1, 1).toDouble()));
            QCOMPARE(mapped.at(i).text, source.at(index).text);
        }
    }

    void adjustEntriesReportsNoEntries()
    {
        SrtCutter cutter(nullptr, false);
        QList<SubtitleEntry> entries;
        MessageRecorder messages(&cutter);
        cutter.adjustEntries(entries, twoCuts);
        // An empty input list is reported as an Error and stays empty.
        QCOMPARE(messages.text(MessageLevel::Error), QByteArray("No entries to adjust!\n"));
        QVERIFY(entries.isEmpty());
    }

    void saveText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // For srt, ass, ssa and avs the expected bytes have only "\n" line ends and no byte-order
        // mark. For idx and txt they start with a byte-order mark and use "\r\n". The upper-case
        // ".SSA" row shows that the extension match ignores case.
        const QByteArray plain("a\nb\xC3\xA9\nc");
        const QByteArray windows("\xEF\xBB\xBF"
                                 "a\r\nb\xC3\xA9\r\nc");
        QTest::newRow("srt") << "x.srt" << plain;
        QTest::newRow("ass") << "x.ass" << plain;
        QTest::newRow("ssa upper case") << "x.SSA" << plain;
        QTest::newRow("avs") << "x.avs" << plain;
        QTest::newRow("idx") << "x.idx" << windows;
        QTest::newRow("txt") << "x.txt" << windows;
    }
    void saveText()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QFile::copy(QStringLiteral("/dev/null"), path); // an existing file is replaced
        SrtCutter cutter(nullptr, false);
        // The text mixes "\r\n" and "\n", so each row checks that both kinds of line end come out
        // in its one form.
        QVERIFY(cutter.saveText(QStringLiteral("a\r\nb\u00e9\nc"), path));
        QCOMPARE(TestMedia::fileBytes(path), bytes);
    }

    void saveTextFailures()
    {
        QTemporaryDir dir;
        SrtCutter cutter(nullptr, false);
        MessageRecorder messages(&cutter);
        QVERIFY(!cutter.saveText(QString(), dir.filePath(QStringLiteral("x.srt"))));
        // The parent directory does not exist, so opening for writing fails. Both failures are
        // reported, in call order.
        QVERIFY(!cutter.saveText(QStringLiteral("a"), dir.filePath(QStringLiteral("missing/x.srt"))));
        QCOMPARE(messages.text(MessageLevel::Error),
                 QByteArray("Save text called with empty text!\nCouldn't open file for writing!\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.srt"))));
    }

    void readText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bom.srt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF"
                   "1\r\n\xC3\xBC");
        file.close();
        // With "auto", the byte-order mark is dropped and the rest is decoded as UTF-8. A missing
        // file gives an empty QString, not an error.
        QCOMPARE(Cutter::readText(path, QStringLiteral("auto")), QStringLiteral("1\r\n\u00fc"));
        QCOMPARE(Cutter::readText(path + QStringLiteral(".missing"), QStringLiteral("auto")), QString());
        QFile latin(dir.filePath(QStringLiteral("latin.srt")));
        QVERIFY(latin.open(QIODevice::WriteOnly));
        latin.write("gr\xFC\xDF");
        latin.close();
        // A named codec overrides detection, so single-byte text is decoded with that codec.
        QCOMPARE(Cutter::readText(latin.fileName(), QStringLiteral("ISO-8859-1")),
                 QStringLiteral("gr\u00fc\u00df"));
    }

    void cutFailures_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        const QByteArray inside("1\n00:00:12,000 --> 00:00:15,000\nkept\n");
        QTest::newRow("unsupported") << "in.ass" << inside << "out.srt"
                                     << " -> SrtCutter does not support %1\n";
        // A missing input is reported with the same "empty" message as a blank one.
        QTest::newRow("missing") << "" << QByteArray() << "out.srt"
                                 << " input %1 is empty!\n";
        // Text made only of whitespace and line ends counts as empty.
        QTest::newRow("blank") << "in.srt" << QByteArray(" \r\n\n") << "out.srt"
                               << " input %1 is empty!\n";
        QTest::newRow("unwritable") << "in.srt" << inside << "no/out.srt"
                                    << "Couldn't open file for writing!\n";
    }
    void cutFailures()
    {
        QFETCH(QString, input);
        QFETCH(QByteArray, content);
        QFETCH(QString, output);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // When a row names no input, a path that is never written stands in for it.
        const QString inputPath = dir.filePath(input.isEmpty() ? QStringLiteral("absent.srt") : input);
        if (!input.isEmpty()) {
            QFile file(inputPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        SrtCutter cutter(nullptr, false);
        QSignalSpy closed(&cutter, &Cutter::close);
        MessageRecorder messages(&cutter);
        // Every failure row must report only its error, set no outputFile, emit close exactly once
        // and leave no output file behind.
        cutter.cut(inputPath, dir.filePath(output), twoCuts);
        QCOMPARE(QString::fromUtf8(messages.text(MessageLevel::Error)),
                 error.replace(QLatin1String("%1"), inputPath));
        QCOMPARE(messages.text(MessageLevel::Information), QByteArray());
        QCOMPARE(cutter.outputFile(), QString());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!QFile::exists(dir.filePath(output)));
    }

    void traceOnlyWithDebug()
    {
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("in.srt"));
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:12,000 --> 00:00:15,000\nkept\n");
        file.close();
        // The same cut runs twice. Without debug the Information channel stays empty; with it, the
        // trace shows the extension check, each cut looked at, the new cut layout, each mapped
        // entry and a final line.
        for (const bool debug : {false, true}) {
            SrtCutter cutter(nullptr, debug);
            MessageRecorder messages(&cutter);
            cutter.cut(input, dir.filePath(QStringLiteral("out.srt")), twoCuts);
            const QByteArray traced = messages.text(MessageLevel::Information);
            QCOMPARE(messages.text(MessageLevel::Error), QByteArray());
            QCOMPARE(cutter.outputFile(), dir.filePath(QStringLiteral("out.srt")));
            if (!debug) {
                QCOMPARE(traced, QByteArray());
                continue;
            }
            QVERIFY(traced.startsWith("  input file extension srt\n -> SrtCutter used for input "));
            QVERIFY(traced.contains("  looking at cut 10-20\n"));
            QVERIFY(traced.contains("NEW CUTS\n cut: 0-10\n cut: 10-40\n"));
            QVERIFY(traced.contains(" -> new entry 2-5\n"));
            QVERIFY(traced.endsWith("finished!\n"));
        }
    }
};

QTEST_GUILESS_MAIN(TestCutter)
#include "tst_cutter.moc"
