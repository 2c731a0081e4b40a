/*
 * Feeds tool output to `OutputLines` in arbitrary chunks and checks the lines it returns from
 * `append` and `flush`. Line ends may be CR, LF or CR-LF, even with a CR-LF pair split across
 * chunks. A line or a multi-byte UTF-8 character may also be split across chunks, and the splitter
 * must hold the partial bytes until the rest arrives. Empty strings are removed before comparing,
 * so an empty line from a CR-LF pair or an empty flush does not count.
 */
#include "runners/output_lines.h"

#include <QtTest>

// Tool output cut into lines whatever the line ends and however the chunks fall.
class TestOutputLines : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
};

void TestOutputLines::lines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("expected"); // non-empty lines, the flushed tail included

    // Progress output that uses bare carriage returns must still yield one line per update.
    QTest::newRow("carriage returns") << QList<QByteArray>{"Progress: 4%\rProgress: 100%\r"}
                                      << QStringList{"Progress: 4%", "Progress: 100%"};
    // The CR ends one chunk and the LF starts the next; they must not produce an extra non-empty
    // line.
    QTest::newRow("CR-LF split over chunks")
        << QList<QByteArray>{"The file 'a.mkv' has been opened for writing.\r", "\nProgress: 5%"}
        << QStringList{"The file 'a.mkv' has been opened for writing.", "Progress: 5%"};
    QTest::newRow("line split over chunks")
        << QList<QByteArray>{"Progr", "ess: 7", "0%\n"} << QStringList{"Progress: 70%"};
    // The two bytes of one character arrive in separate chunks, so bytes must be joined before
    // being decoded.
    QTest::newRow("UTF-8 character split over chunks")
        << QList<QByteArray>{"The file 'K\xC3", "\xA4se.mkv'\n"}
        << QStringList{QString::fromUtf8("The file 'Käse.mkv'")};
}

void TestOutputLines::lines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, expected);
    OutputLines splitter;
    QStringList lines;
    for (const QByteArray &chunk : chunks)
        lines << splitter.append(chunk);
    // `flush` returns the tail that no line end followed, like "Progress: 5%".
    lines << splitter.flush();
    lines.removeAll(QString());
    QCOMPARE(lines, expected);
}

QTEST_GUILESS_MAIN(TestOutputLines)
#include "tst_output_lines.moc"
