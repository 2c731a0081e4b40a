/*
 * Checks SrtCutter alone: its name and extension, how tokenize turns SRT text into entries, a full
 * cut to disk from several input layouts, and two edge cases of cutContent. describe flattens
 * entries to "from-to:text" joined by '|' so that a whole parse compares as one string.
 */
#include "subtitles/srt_cutter.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A kept span from start to end seconds, to the millisecond.
TimeRange span(double start, double end)
{
    return {Rational(qRound64(start * 1000), 1000), Rational(qRound64(end * 1000), 1000)};
}

const TimeRanges twoCuts{span(10, 20), span(60, 90)};

QString describe(const QList<SubtitleEntry> &entries)
{
    QStringList parts;
    for (const SubtitleEntry &entry : entries)
        parts << QStringLiteral("%1-%2:%3").arg(entry.from).arg(entry.to).arg(entry.text);
    return parts.join(QLatin1Char('|'));
}

} // namespace

class TestSrtCutter : public QObject
{
    Q_OBJECT

private slots:
    void identity()
    {
        SrtCutter cutter(nullptr, false);
        QCOMPARE(cutter.objectName(), QStringLiteral("SrtCutter"));
        QCOMPARE(cutter.supportedExtensions(), QStringList{QStringLiteral("srt")});
    }

    void tokenize_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("entries");
        QTest::newRow("two blocks")
            << "1\n00:00:01,000 --> 00:00:02,500\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n"
            << "1-2.5:A|3-4:B";
        QTest::newRow("no blank line at the end")
            << "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> "
               "00:00:04,000\nlast"
            << "1-2:A|3-4:last";
        // Line ends may be "\r\n", and blanks around the time line and text lines are trimmed.
        // Text lines are joined with "\n".
        QTest::newRow("crlf and blanks") << "1\r\n00:00:01,000 --> 00:00:02,000  \r\n  two \r\n lines\r\n\r\n"
                                         << "1-2:two\nlines";
        // Blocks counted from 0 are kept like any other.
        QTest::newRow("index 0")
            << "0\n00:00:01,000 --> 00:00:02,000\nA\n\n1\n00:00:03,000 --> 00:00:04,000\nB\n"
            << "1-2:A|3-4:B";
        // Only the first two lines of a block are read as index and times, so later numeric lines
        // stay text.
        QTest::newRow("numbers as text") << "7\n00:00:01,000 --> 00:00:02,000\n42\n0\n"
                                         << "1-2:42\n0";
        QTest::newRow("arrow in text") << "3\n00:00:01,000 --> 00:00:02,000\nx --> y\n"
                                       << "1-2:x --> y";
        // A block missing its index, its times or its text is dropped, and the next well-formed
        // block is still read.
        QTest::newRow("without index")
            << "00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB"
            << "3-4:B";
        QTest::newRow("without times") << "1\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB"
                                       << "3-4:B";
        QTest::newRow("without text")
            << "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB"
            << "3-4:B";
        QTest::newRow("several blank lines") << "\n\n1\n00:00:01,000 --> 00:00:02,000\nA\n\n\n\n"
                                             << "1-2:A";
    }
    void tokenize()
    {
        QFETCH(QString, content);
        QFETCH(QString, entries);
        SrtCutter cutter(nullptr, false);
        QCOMPARE(describe(cutter.tokenize(content)), entries);
    }

    // The file as it lands on disk: UTF-8 without byte-order mark, "\n" line ends, blocks renumbered.
    void cutFile_data()
    {
        QTest::addColumn<QByteArray>("input");
        // The first block (12-15.5) falls in the first kept range, the second (30-40) in the gap,
        // and the third (65.25-67) in the second range.
        const QByteArray blocks("1\n00:00:12,000 --> 00:00:15,500\nGr\xC3\xBC\xC3\x9F"
                                "e\n<i>line two</i>\n\n"
                                "2\n00:00:30,000 --> 00:00:40,000\nin the gap\n\n"
                                "3\n00:01:05,250 --> 00:01:07,000\nThird\n");
        QByteArray crlf = blocks;
        crlf.replace("\n", "\r\n");
        QByteArray fromZero = blocks;
        fromZero.replace("1\n00:00:12", "0\n00:00:12");
        QTest::newRow("lf") << blocks;
        QTest::newRow("crlf") << crlf;
        QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF") + blocks;
        QTest::newRow("no final line end") << blocks.left(blocks.size() - 1);
        QTest::newRow("counted from 0") << fromZero;
    }
    void cutFile()
    {
        QFETCH(QByteArray, input);
        QTemporaryDir dir;
        // The extra dot in the name must not confuse the cut.
        const QString inputPath = dir.filePath(QStringLiteral("movie.3.srt"));
        const QString outputPath = dir.filePath(QStringLiteral("movie.3_cut.srt"));
        QFile file(inputPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(input);
        file.close();

        SrtCutter cutter(nullptr, false);
        cutter.cut(inputPath, outputPath, twoCuts);
        QCOMPARE(cutter.outputFile(), outputPath);
        QFile result(outputPath);
        QVERIFY(result.open(QIODevice::ReadOnly));
        // The gap block is gone, the rest are renumbered from 1, and times move back by 10 s or by
        // 60-10 = 50 s. A blank line follows the last block.
        QCOMPARE(result.readAll(), QByteArray("1\n00:00:02,000 --> 00:00:05,500\nGr\xC3\xBC\xC3\x9F"
                                              "e\n<i>line two</i>\n\n"
                                              "2\n00:00:15,250 --> 00:00:17,000\nThird\n\n"));
    }

    void startAtZero()
    {
        SrtCutter cutter(nullptr, false);
        const QString text =
            cutter.cutContent(QStringLiteral("1\n00:00:10,000 --> 00:00:11,999\nA\n"), twoCuts);
        // cutContent itself returns "\r\n" line ends; the file written by cut has "\n", as cutFile
        // shows. 10-11.999 becomes 0-1.999, so a cue on the first kept instant starts at zero.
        QCOMPARE(text, QStringLiteral("1\r\n00:00:00,000 --> 00:00:01,999\r\nA\r\n\r\n"));
    }

    // A track without cues in the kept time stays a track: a blank line is what mkvmerge reads as one.
    void nothingKept()
    {
        SrtCutter cutter(nullptr, false);
        QCOMPARE(cutter.cutContent(QStringLiteral("1\n00:00:30,000 --> 00:00:40,000\nA\n"), twoCuts),
                 QStringLiteral("\n"));
    }
};

QTEST_GUILESS_MAIN(TestSrtCutter)
#include "tst_srt_cutter.moc"
