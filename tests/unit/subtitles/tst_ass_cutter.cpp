/*
 * Tests AssCutter: its name and extensions, tokenizing Dialogue lines into SubtitleEntry items,
 * formatting seconds as ASS times, and cutting a whole .ass or .ssa file to the spans 10–20 s and
 * 60–90 s. Kept events are retimed as if the spans were joined end to end. An event at 12 s lands
 * at 2 s (12 − 10); one at 65.25 s lands at 15.25 s (10 s from the first span plus 5.25 s into the
 * second). Events in the gap and Comment lines are dropped. Each cut runs on LF and CRLF input and
 * must produce the same bytes.
 */
#include "subtitles/ass_cutter.h"
#include "test_media.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A kept span from start to end seconds, to the millisecond.
TimeRange span(double start, double end)
{
    // Seconds are rounded to whole milliseconds, e.g. 10 becomes 10000/1000 and 0.0005 rounds to
    // 1/1000.
    return {Rational(qRound64(start * 1000), 1000), Rational(qRound64(end * 1000), 1000)};
}

const TimeRanges twoCuts{span(10, 20), span(60, 90)};

const QByteArray
    assHeader("[Script Info]\n"
              "; made for Clipwright's tests\n"
              "ScriptType: v4.00+\n"
              "PlayResX: 320\n"
              "\n"
              "[V4+ Styles]\n"
              "Format: Name, Fontname, Fontsize, PrimaryColour, Bold, Alignment\n"
              "Style: Default,Arial,20,&H00FFFFFF,0,2\n"
              "\n"
              "[Events]\n"
              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");

const QByteArray
    ssaHeader("[Script Info]\n"
              "ScriptType: v4.00\n"
              "\n"
              "[V4 Styles]\n"
              "Format: Name, Fontname, Fontsize\n"
              "Style: Default,Arial,20\n"
              "\n"
              "[Events]\n"
              "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n");

// True only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestAssCutter : public QObject
{
    Q_OBJECT

private slots:
    void identity()
    {
        AssCutter cutter(nullptr, false);
        QCOMPARE(cutter.objectName(), QStringLiteral("AssCutter"));
        QCOMPARE(cutter.supportedExtensions(), (QStringList{QStringLiteral("ass"), QStringLiteral("ssa")}));
    }

    void tokenize()
    {
        AssCutter cutter(nullptr, false);
        // Two entries come back: the Comment line, the line with broken fields and "Dialogue:"
        // with no blank after it are skipped, and the last line is read without a final newline.
        const QList<SubtitleEntry> entries = cutter.tokenize(
            QStringLiteral("Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,Hello, world\r\n"
                           "Comment: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,note\n"
                           "Dialogue: broken\n"
                           "Dialogue:0,0:00:04.00,0:00:05.00,Default,,0,0,0,,no blank\n"
                           "Dialogue: 0,1:02:03.25,1:02:04.00,Default,,0,0,0,,"));
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).from, 1.5);
        QCOMPARE(entries.at(0).to, 3.0);
        // The text keeps every field with the two times replaced by the placeholder, and the
        // trailing \r of a CRLF line stays.
        QCOMPARE(entries.at(0).text, QStringLiteral("0,:*:FromToDate:*:,Default,,0,0,0,,Hello, world\r"));
        // 1:02:03.25 is 3600 + 120 + 3.25 = 3723.25 s.
        QCOMPARE(entries.at(1).from, 3723.25);
        QCOMPARE(entries.at(1).text, QStringLiteral("0,:*:FromToDate:*:,Default,,0,0,0,,"));
    }

    void assTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0:00:00.00";
        QTest::newRow("fraction") << 1.5 << "0:00:01.50";
        // Times are rounded to hundredths before being split, so 3723.456 gives .46, 1.996 carries
        // into 2 s and 59.999 into a full minute; hours are not zero-padded.
        QTest::newRow("rounded") << 3723.456 << "1:02:03.46";
        QTest::newRow("carry into seconds") << 1.996 << "0:00:02.00";
        QTest::newRow("carry into minutes") << 59.999 << "0:01:00.00";
        QTest::newRow("ten hours") << 36000.0 << "10:00:00.00";
    }
    void assTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(AssCutter::assTime(seconds), text);
    }

    // The file as it lands on disk: sections before the events copied, surviving events retimed
    // in their own order, comment lines left out, "\n" line ends.
    void cutFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("events");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray events(
            "Dialogue: 0,0:00:12.00,0:00:15.50,Default,,0,0,0,,Hello, world, again\n"
            "Comment: 0,0:00:13.00,0:00:14.00,Default,,0,0,0,,a note\n"
            "Dialogue: 1,0:01:05.25,0:01:07.00,Default,Bob,0,0,0,,{\\i1}Dritte \xC3\xBC{\\i0}\n"
            "Dialogue: 0,0:00:30.00,0:00:40.00,Default,,0,0,0,,in the gap\n"
            "Dialogue: 0,0:00:15.00,0:00:18.00,Default,,0,0,0,,unsorted, overlapping\n");
        const QByteArray kept(
            "Dialogue: 0,0:00:02.00,0:00:05.50,Default,,0,0,0,,Hello, world, again\n"
            "Dialogue: 1,0:00:15.25,0:00:17.00,Default,Bob,0,0,0,,{\\i1}Dritte \xC3\xBC{\\i0}\n"
            "Dialogue: 0,0:00:05.00,0:00:08.00,Default,,0,0,0,,unsorted, overlapping\n");
        QByteArray ssaEvents = events;
        ssaEvents.replace("Dialogue: 0,", "Dialogue: Marked=0,")
            .replace("Dialogue: 1,", "Dialogue: Marked=1,");
        QByteArray ssaKept = kept;
        ssaKept.replace("Dialogue: 0,", "Dialogue: Marked=0,").replace("Dialogue: 1,", "Dialogue: Marked=1,");
        QTest::newRow("ass") << "t.ass" << assHeader << events << assHeader + kept;
        // The upper-case extension ".SSA" is still accepted, and the "Marked=" prefix of the first
        // field is kept in the output.
        QTest::newRow("ssa") << "t.SSA" << ssaHeader << ssaEvents << ssaHeader + ssaKept;
        QTest::newRow("nothing kept")
            << "t.ass" << assHeader << QByteArray("Dialogue: 0,0:00:30.00,0:00:40.00,Default,,0,0,0,,gap\n")
            << assHeader;
        // Without any event line the output is the header with its trailing newline trimmed.
        QTest::newRow("no events") << "t.ass" << assHeader << QByteArray() << assHeader.trimmed();
    }
    void cutFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, events);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        const QString input = dir.filePath(name);
        const QString output = dir.filePath(QStringLiteral("out_") + name);
        for (const bool crlf : {false, true}) {
            QByteArray bytes = header + events;
            if (crlf)
                bytes.replace("\n", "\r\n");
            QVERIFY(writeFile(input, bytes));
            AssCutter cutter(nullptr, false);
            cutter.cut(input, output, twoCuts);
            // outputFile names the written file only after a successful cut.
            QCOMPARE(cutter.outputFile(), output);
            QCOMPARE(TestMedia::fileBytes(output), expected);
        }
    }

    void withoutSections()
    {
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("t.ass"));
        // A file with no [Events] section is refused: no output name and no file on disk.
        QVERIFY(writeFile(input, "[Script Info]\nDialogue: 0,0:00:12.00,0:00:15.50,Default,,0,0,0,,x\n"));
        AssCutter cutter(nullptr, false);
        cutter.cut(input, dir.filePath(QStringLiteral("out.ass")), twoCuts);
        QCOMPARE(cutter.outputFile(), QString());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.ass"))));
    }
};

QTEST_GUILESS_MAIN(TestAssCutter)
#include "tst_ass_cutter.moc"
