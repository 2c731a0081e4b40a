/*
 * Tests CutList, the list of cut frame ranges. The tests cover how a range becomes a zero-padded
 * line, which new ranges are refused or joined, how rows are kept sorted, and how the list is
 * saved and read back. Ranges are half-open, so 100-200 holds frames 100..199, and the end number
 * is a kept frame. Refusals arrive through the info signal and the window-notation join text
 * through the note signal. Tests therefore attach a QSignalSpy before the call and compare the
 * collected texts. The helpers in the anonymous namespace turn spies, files and lists into values
 * QCOMPARE can show.
 */
#include "cutting/cut_list.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Takes the first argument of every recorded emission, the message text, in emission order.
QStringList messages(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &arguments : spy)
        list << arguments.at(0).toString();
    return list;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A failed open yields a marker that no expected content equals, so the comparison fails
    // instead of matching an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The list as the ".cut" file writes it, a line per cut with '-' for '#'.
QStringList rowsOf(const CutList &list)
{
    return list.fileText()
        .replace(QLatin1Char('#'), QLatin1Char('-'))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure, so no test runs against a truncated file.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestCutList : public QObject
{
    Q_OBJECT

private slots:
    void lineText_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("expected");
        // The padding width is the digit count of the maximum frame: 9 gives one digit and 120000
        // gives six, so 0-50 becomes 000000#000050.
        QTest::newRow("one digit") << 2 << 7 << 9 << "2#7";
        QTest::newRow("six digits") << 0 << 50 << 120000 << "000000#000050";
        QTest::newRow("five digits") << 100 << 1500 << 45000 << "00100#01500";
        QTest::newRow("three digits") << 10 << 200 << 900 << "010#200";
        // An end equal to the maximum, a cut to the end of the video, is written the same way.
        QTest::newRow("to the end") << 10 << 900 << 900 << "010#900";
    }
    void lineText()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(int, maximum);
        QFETCH(QString, expected);
        QCOMPARE(CutList::lineText({start, end}, maximum), expected);
        // parseCut reads each written line back to the same range.
        QCOMPARE(CutList::parseCut(expected), (FrameRange{start, end}));
    }

    // Against the listed cut 100-200 (frames 100..199) of a 45000-frame video: one rule for the
    // command line and the window, overlaps refused, touching cuts joined, any gap allowed.
    void isValidCut_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("rows"); // after addCut
        const QStringList unchanged{"00100-00200"};
        // One kept frame in between: 100-200 ends before frame 200 and this cut starts at 201, so
        // the two rows stay apart.
        QTest::newRow("one free frame after")
            << 201 << 300 << true << QString() << QStringList{"00100-00200", "00201-00300"};
        QTest::newRow("one free frame before")
            << 0 << 99 << true << QString() << QStringList{"00000-00099", "00100-00200"};
        // An end equal to a start shares no frame, so the cuts touch and become one row.
        QTest::newRow("touching the end") << 200 << 300 << true << QString() << QStringList{"00100-00300"};
        QTest::newRow("touching the start") << 50 << 100 << true << QString() << QStringList{"00050-00200"};
        QTest::newRow("sharing the first frame")
            << 50 << 101 << false << "Ignored 50-101: it overlaps the cut 100-200." << unchanged;
        // 199 is the last frame of 100-200, so a single shared frame already counts as overlap.
        QTest::newRow("sharing the last frame")
            << 199 << 250 << false << "Ignored 199-250: it overlaps the cut 100-200." << unchanged;
        QTest::newRow("covering the cut")
            << 50 << 300 << false << "Ignored 50-300: it overlaps the cut 100-200." << unchanged;
        QTest::newRow("inside the cut")
            << 150 << 170 << false << "Ignored 150-170: it overlaps the cut 100-200." << unchanged;
        QTest::newRow("the same cut")
            << 100 << 200 << false << "Ignored 100-200: it overlaps the cut 100-200." << unchanged;
        // Zero-length ranges get their own message.
        QTest::newRow("start equals end")
            << 300 << 300 << false << "Ignored start and end need to differ!" << unchanged;
    }
    void isValidCut()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(bool, valid);
        QFETCH(QString, logged);
        QFETCH(QStringList, rows);
        CutList list;
        // The maximum 45000 sets five-digit padding for the rows.
        list.loadText(QStringLiteral("100#200"), 0, 45000);
        QCOMPARE(rowsOf(list), QStringList{"00100-00200"});
        QSignalSpy spy(&list, &CutList::info);
        // isValidCut only checks and reports. addCut must then reach the same verdict and leave
        // exactly the expected rows.
        QCOMPARE(list.isValidCut({start, end}), valid);
        QCOMPARE(messages(spy), logged.isEmpty() ? QStringList() : QStringList{logged});
        QCOMPARE(list.addCut({start, end}, 0, 45000), valid);
        QCOMPARE(rowsOf(list), rows);
    }

    // The window writes the frames it shows, first and last kept, plain numbers.
    void windowNotation()
    {
        CutList list;
        list.setNotation(CutList::Notation::KeptFrames);
        QVERIFY(list.addCut({100, 200}, 0, 45000));
        QSignalSpy infos(&list, &CutList::info);
        QSignalSpy notes(&list, &CutList::note);
        QVERIFY(!list.isValidCut({150, 300}));
        // The refused 150-300 and the listed 100-200 are both shown with their end lowered by one
        // and joined by an en dash.
        QCOMPARE(messages(infos), QStringList{"Ignored 150\u2013299: it overlaps the cut 100\u2013199."});
        QVERIFY(list.addCut({300, 400}, 0, 45000));
        // 200-300 touches 100-200 at its start and 300-400 at its end, so all three merge into one
        // row, reported as a note.
        QVERIFY(list.addCut({200, 300}, 0, 45000));
        QCOMPARE(messages(notes),
                 QStringList{"Joined 200\u2013299 with the touching cuts 100\u2013199 and 300\u2013399 into "
                             "100\u2013399."});
        // The stored row keeps the exclusive end 400, whatever the notation.
        QCOMPARE(rowsOf(list), QStringList{"00100-00400"});
    }

    void rangeKeeping_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("row");
        // Rows are read unsorted but kept sorted, so 100-200 is row 0 and 300-400 is row 1. The
        // value -1 stands for no range.
        QTest::newRow("before") << 99 << -1;
        QTest::newRow("first frame") << 100 << 0;
        QTest::newRow("last frame") << 199 << 0;
        // The end frame 200 is kept, not cut, so no range holds it.
        QTest::newRow("end") << 200 << -1;
        QTest::newRow("second cut") << 305 << 1;
        QTest::newRow("after all") << 900 << -1;
    }
    void rangeKeeping()
    {
        QFETCH(int, frame);
        QFETCH(int, row);
        CutList list;
        // Lines in any order and with wider padding than the maximum needs are accepted.
        list.loadText(QStringLiteral("300#400\n00100#00200"), 0, 45000);
        const std::optional<CutList::Range> range = list.rangeKeeping(frame);
        QCOMPARE(range ? range->row : -1, row);
    }

    void addCutKeepsRowsSortedAndSkipsTheWholeRange()
    {
        CutList list;
        // 0-900 with maximum 900 would cut the whole video and is refused.
        QVERIFY(!list.addCut({0, 900}, 0, 900));
        QVERIFY(list.addCut({500, 900}, 0, 900));
        QVERIFY(list.addCut({10, 200}, 0, 900));
        QVERIFY(list.addCut({300, 400}, 0, 900));
        // 390-450 shares frames 390..399 with 300-400.
        QVERIFY(!list.addCut({390, 450}, 0, 900));
        QCOMPARE(rowsOf(list), (QStringList{"010-200", "300-400", "500-900"}));
        // A join that would keep the whole video is no cut either.
        CutList whole;
        QVERIFY(whole.addCut({0, 500}, 0, 900));
        // 500-900 alone would pass, but joined with 0-500 it would become 0-900, so it is refused
        // and the list stays unchanged.
        QVERIFY(!whole.addCut({500, 900}, 0, 900));
        QCOMPARE(rowsOf(whole), QStringList{"000-500"});
        list.removeAt(1);
        // After the first removal there is no row 7, and the rows show that the call changes
        // nothing.
        list.removeAt(7);
        QCOMPARE(rowsOf(list), (QStringList{"010-200", "500-900"}));
        // The saved text uses '#', sorted rows and no line break after the last row.
        QCOMPARE(list.fileText(), QStringLiteral("010#200\n500#900"));
    }

    void saveWritesExactBytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("bytes");
        // A name without an ending gets ".cut" appended, and save returns the path it wrote.
        QTest::newRow("no ending") << "x"
                                   << "x.cut" << QByteArray("00100#00200\n00300#00400");
        QTest::newRow(".cut") << "y.cut"
                              << "y.cut" << QByteArray("00100#00200\n00300#00400");
        // Only the exact ending gets the plain form; other endings get a BOM and CR LF.
        QTest::newRow(".CUT") << "z.CUT"
                              << "z.CUT"
                              << QByteArray("\xEF\xBB\xBF"
                                            "00100#00200\r\n00300#00400");
    }
    void saveWritesExactBytes()
    {
        QFETCH(QString, name);
        QFETCH(QString, written);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        CutList list;
        // Added out of order, yet the expected bytes hold them sorted.
        QVERIFY(list.addCut({300, 400}, 0, 45000));
        QVERIFY(list.addCut({100, 200}, 0, 45000));
        QCOMPARE(list.save(dir.filePath(name)).value_or(QString()), dir.filePath(written));
        QCOMPARE(readBytes(dir.filePath(written)), bytes);

        // Loading each byte form back must give the same rows as the saved list.
        CutList loaded;
        QVERIFY(loaded.load(dir.filePath(written), 0, 45000));
        QCOMPARE(rowsOf(loaded), rowsOf(list));
    }

    void saveOfAnEmptyListWritesNothing()
    {
        QTemporaryDir dir;
        CutList list;
        // save returns an empty optional, and no file is created, not even under the added ending.
        QVERIFY(!list.save(dir.filePath("empty")));
        QVERIFY(!QFile::exists(dir.filePath("empty.cut")));
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("logged");
        // The blank line is skipped silently; only the unparsable line is reported.
        QTest::newRow("junk") << QByteArray("100#200\n\njunk") << 45000 << QStringList{"00100-00200"}
                              << QStringList{"Ignored: junk"};
        QTest::newRow("CR LF and BOM") << QByteArray("\xEF\xBB\xBF"
                                                     "00300#00400\r\n00100#00200\r\n")
                                       << 45000 << QStringList{"00100-00200", "00300-00400"} << QStringList();
        // The maximum 900 sets three digits, so five-digit input is written back re-padded.
        QTest::newRow("re-padded") << QByteArray("00010#00200") << 900 << QStringList{"010-200"}
                                   << QStringList();
        // Only lines with exactly one '#' are read.
        QTest::newRow("three parts") << QByteArray("1#2#3\n5#9") << 9 << QStringList{"5-9"}
                                     << QStringList{"Ignored: 1#2#3"};
        // Only plain frame numbers: "x" once read as frame 0.
        QTest::newRow("no number") << QByteArray("x#50") << 900 << QStringList()
                                   << QStringList{"Ignored: x#50"};
        // A sign, a trailing blank or ten digits each make a line unreadable, even though every
        // value would be 5.
        QTest::newRow("sign, blank, ten digits")
            << QByteArray("+5#50\n5 #50\n0000000005#50") << 900 << QStringList()
            << QStringList{"Ignored: +5#50", "Ignored: 5 #50", "Ignored: 0000000005#50"};
        // A range covering the whole video is dropped without a message, the same rule addCut
        // keeps.
        QTest::newRow("whole range dropped") << QByteArray("0#900") << 900 << QStringList() << QStringList();
        // Each line is checked against the lines accepted before it, with the same messages
        // isValidCut gives.
        QTest::newRow("validated against earlier lines")
            << QByteArray("100#200\n199#300") << 900 << QStringList{"100-200"}
            << QStringList{"Ignored 199-300: it overlaps the cut 100-200."};
        QTest::newRow("inside a listed cut")
            << QByteArray("100#200\n150#170") << 900 << QStringList{"100-200"}
            << QStringList{"Ignored 150-170: it overlaps the cut 100-200."};
        // 100-200, 200-300 and 300-400 chain into 100-400. 401-500 leaves frame 400 kept and stays
        // apart.
        QTest::newRow("touching lines joined, in any order")
            << QByteArray("300#400\n100#200\n200#300\n401#500") << 900 << QStringList{"100-400", "401-500"}
            << QStringList();
        // The second line would join the first into 0-900, so it is dropped silently and 0-450
        // stays.
        QTest::newRow("joined into the whole video")
            << QByteArray("0#450\n450#900") << 900 << QStringList{"000-450"} << QStringList();
        // An end beyond the maximum is reported like an unreadable line.
        QTest::newRow("beyond the video") << QByteArray("100#200\n800#1200") << 900 << QStringList{"100-200"}
                                          << QStringList{"Ignored: 800#1200"};
        QTest::newRow("reversed") << QByteArray("300#100") << 900 << QStringList()
                                  << QStringList{"Ignored: 300#100"};
    }
    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, maximum);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, logged);
        QTemporaryDir dir;
        const QString path = dir.filePath("list.cut");
        QVERIFY(writeBytes(path, content));
        CutList list;
        // The earlier row 1-2 never appears in the expected rows, so a successful load replaces
        // the list rather than adding to it.
        list.loadText(QStringLiteral("1#2"), 0, maximum);
        // The spy is attached after the first fill, so only the load's messages are counted.
        QSignalSpy spy(&list, &CutList::info);
        QVERIFY(list.load(path, 0, maximum));
        QCOMPARE(rowsOf(list), rows);
        QCOMPARE(messages(spy), logged);
    }

    void loadOfAnUnreadableFileKeepsTheList()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("missing.cut");
        CutList list;
        list.loadText(QStringLiteral("100#200"), 0, 900);
        QSignalSpy spy(&list, &CutList::info);
        // A missing file fails with one message and leaves the old rows in place.
        QVERIFY(!list.load(path, 0, 900));
        QCOMPARE(rowsOf(list), QStringList{"100-200"});
        QCOMPARE(messages(spy), QStringList{QStringLiteral("Couldn't read content of %1!").arg(path)});
    }
};

QTEST_GUILESS_MAIN(TestCutList)
#include "tst_cut_list.moc"
