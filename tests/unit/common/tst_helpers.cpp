/*
 * Unit tests for the shared helpers: saving and reading text files, cutting path strings apart,
 * formatting and parsing clock times, turning rationals into nanoseconds and building small number
 * texts. Most checks pair a _data slot, which adds named rows, with a slot of the same name that
 * fetches each row's columns and compares the helper's result with the expected value. All file
 * cases write into one temporary folder, which initTestCase checks before any other slot runs.
 * frameTimesRoundToMilliseconds has no fixed rows; it checks frameToTimeText against clockText, a
 * formatter that uses only integer arithmetic.
 */
#include "common/helpers.h"
#include "common/rational.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

class TestHelpers : public QObject
{
    Q_OBJECT

private:
    // One temporary folder shared by every slot; QTemporaryDir removes it with its contents when
    // the test object is destroyed.
    QTemporaryDir m_dir;

    // An unopenable file yields a marker text rather than an empty array, so a missing file never
    // compares equal to an expected empty content.
    static QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // True only if the file opened and every byte was written; WriteOnly truncates an existing
    // file first.
    static bool writeBytes(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    // Independent of secondsToTimeText: whole milliseconds formatted with integer arithmetic.
    static QString clockText(qint64 ms)
    {
        // Zero is the one value printed without a fraction, as secondsToTimeText does. For 3661500
        // ms the fields are 3661500/3600000 = 1, 61 % 60 = 1, 3661 % 60 = 1 and 500, giving
        // "01:01:01.500". The hours field widens past two digits when needed.
        if (ms == 0)
            return QStringLiteral("00:00:00");
        return QStringLiteral("%1:%2:%3.%4")
            .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
            .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    }

private slots:
    // If the folder could not be created, the run stops here before any slot touches the file
    // system.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each row gives a file name, the text to save and the exact bytes expected on disk. The rows
    // show two outputs: a UTF-8 byte-order mark with CR LF line ends, or no mark with LF. The
    // .avs, .meta and .ttxt names match in any case, while only lower-case .cut gets the LF form.
    void saveTextFileBytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // The three-byte UTF-8 byte-order mark.
        const QByteArray bom("\xEF\xBB\xBF");
        QTest::newRow("txt: BOM and CR LF") << "a.txt"
                                            << "a\r\nb" << bom + "a\r\nb";
        // Bare LF is widened to CR LF, including a final line end.
        QTest::newRow("txt: LF becomes CR LF") << "opts.txt"
                                               << "a\nb\n"
                                               << bom + "a\r\nb\r\n";
        // Line ends that are already CR LF are not doubled.
        QTest::newRow("txt: mixed line ends") << "mixed.txt"
                                              << "a\r\nb\nc" << bom + "a\r\nb\r\nc";
        QTest::newRow("txt: UTF-8") << "u.txt" << QString::fromUtf8("\xC3\xA4") << bom + "\xC3\xA4";
        // A name without an extension is written like a .txt file.
        QTest::newRow("no ending") << "in_timecode"
                                   << "# v2\r\n0\r\n40" << bom + "# v2\r\n0\r\n40";
        QTest::newRow("avs: LF") << "a.avs"
                                 << "a\r\nb" << QByteArray("a\nb");
        QTest::newRow("AVS: any case") << "b.AVS"
                                       << "a\r\nb" << QByteArray("a\nb");
        QTest::newRow("meta") << "c.meta"
                              << "a\r\nb" << QByteArray("a\nb");
        QTest::newRow("ttxt") << "d.TTXT"
                              << "a\r\nb" << QByteArray("a\nb");
        // Lower-case .cut is written as UTF-8 without a mark, with CR LF turned into LF.
        QTest::newRow("cut: UTF-8 without BOM")
            << "e.cut" << QString::fromUtf8("\xC3\xA4\r\nb") << QByteArray("\xC3\xA4\nb");
        // Upper-case .CUT falls back to the .txt form, unlike .AVS and .TTXT.
        QTest::newRow("CUT: like txt") << "f.CUT"
                                       << "a\r\nb" << bom + "a\r\nb";
    }
    void saveTextFileBytes()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const QString path = m_dir.filePath(name);
        QVERIFY(writeBytes(path, QByteArray(100, 'z'))); // an older, longer file is replaced
        // A return of 0 means success.
        QCOMPARE(saveTextFile(text, path), 0);
        QCOMPARE(bytesOf(path), bytes);
    }

    void saveTextFileFailures()
    {
        const QString path = m_dir.filePath("keep.txt");
        QVERIFY(writeBytes(path, "old"));
        // A null text is refused with -1 before the file is opened, so the next line finds the old
        // bytes still there.
        QCOMPARE(saveTextFile(QString(), path), -1);
        QCOMPARE(bytesOf(path), QByteArray("old"));
        // Missing parent folders are not created; the save fails with -1.
        QCOMPARE(saveTextFile("a", m_dir.filePath("no/such/folder/a.txt")), -1);
    }

    void readTextFile()
    {
        const QString path = m_dir.filePath("read.txt");
        // Saved as a .txt file, so the LF text goes to disk with a byte-order mark and CR LF.
        QCOMPARE(saveTextFile("# timestamp format v2\n0\n40\n", path), 0);
        // The byte-order mark is taken off, the line ends stay as written.
        QCOMPARE(::readTextFile(path, "auto"), QStringLiteral("# timestamp format v2\r\n0\r\n40\r\n"));
        // A lone byte that is not valid UTF-8, so the explicit ISO-8859-1 codec decides how it
        // reads.
        QVERIFY(writeBytes(path, "\xE4\n"));
        // The one Latin-1 byte must decode to the same character as the two-byte UTF-8 sequence on
        // the right.
        QCOMPARE(::readTextFile(path, "ISO-8859-1"), QString::fromUtf8("\xC3\xA4\n"));
        // A missing file gives an empty string, not an error.
        QCOMPARE(::readTextFile(m_dir.filePath("missing.txt"), "auto"), QString());
    }

    // Each row names a helper by its key in the table built in paths(). Only '/' splits a path;
    // backslashes, quotes, line breaks and dashes stay part of the names.
    void paths_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unquote") << "unquote"
                                 << " \"/a b.mkv\" "
                                 << "/a b.mkv";
        // A quote without its partner is still removed.
        QTest::newRow("unquote opening only") << "unquote"
                                              << "\"/a.mkv"
                                              << "/a.mkv";
        QTest::newRow("unquote lone quote") << "unquote"
                                            << "\""
                                            << "";
        QTest::newRow("fileNameOf empty") << "fileNameOf"
                                          << ""
                                          << "";
        QTest::newRow("fileNameOf folder") << "fileNameOf"
                                           << "/films/"
                                           << "";
        // Names are opaque: quotes, backslashes, line breaks and dashes belong to them.
        QTest::newRow("fileNameOf quoted") << "fileNameOf"
                                           << "\"/films/a b.mkv\""
                                           << "a b.mkv\"";
        QTest::newRow("fileNameOf backslashes") << "fileNameOf"
                                                << "/films/..\\..\\a.mkv"
                                                << "..\\..\\a.mkv";
        QTest::newRow("fileNameOf line break") << "fileNameOf"
                                               << "/films/a\nb.mkv"
                                               << "a\nb.mkv";
        QTest::newRow("fileNameOf leading dash") << "fileNameOf"
                                                 << "-o.mkv"
                                                 << "-o.mkv";
        QTest::newRow("fileNameOf bare") << "fileNameOf"
                                         << "a.mkv"
                                         << "a.mkv";
        QTest::newRow("baseNameOf no dot") << "baseNameOf"
                                           << "/films/movie"
                                           << "movie";
        // Only the last extension goes.
        QTest::newRow("baseNameOf last dot") << "baseNameOf"
                                             << "/films/movie.part1.mkv"
                                             << "movie.part1";
        QTest::newRow("baseNameOf backslashes") << "baseNameOf"
                                                << "/t/..\\..\\evil.mkv"
                                                << "..\\..\\evil";
        QTest::newRow("pathWithoutExtension") << "pathWithoutExtension"
                                              << "/t/a.b.mkv"
                                              << "/t/a.b";
        // A dot is looked for only after the last '/', so the dot in the folder "tmp.1" is kept.
        QTest::newRow("pathWithoutExtension dot in a folder") << "pathWithoutExtension"
                                                              << "/tmp.1/piece"
                                                              << "/tmp.1/piece";
        // The backslash belongs to the name "a.x\b", so everything from its dot onward is cut.
        QTest::newRow("pathWithoutExtension backslash") << "pathWithoutExtension"
                                                        << "/t/a.x\\b"
                                                        << "/t/a";
        QTest::newRow("baseNameOf empty") << "baseNameOf"
                                          << ""
                                          << "";
        // One trailing '/' is removed; blanks are not trimmed, a backslash is not a separator, and
        // the root "/" becomes empty.
        QTest::newRow("withoutTrailingSeparator") << "withoutTrailingSeparator"
                                                  << "/films/"
                                                  << "/films";
        QTest::newRow("withoutTrailingSeparator keeps blanks") << "withoutTrailingSeparator"
                                                               << " /films "
                                                               << " /films ";
        QTest::newRow("withoutTrailingSeparator backslash") << "withoutTrailingSeparator"
                                                            << "/films\\"
                                                            << "/films\\";
        QTest::newRow("withoutTrailingSeparator root") << "withoutTrailingSeparator"
                                                       << "/"
                                                       << "";
        QTest::newRow("folderOf file") << "folderOf"
                                       << "/films/a.mkv"
                                       << "/films";
        // Without a '/' there is no folder part, as with a bare name.
        QTest::newRow("folderOf backslashes") << "folderOf"
                                              << "C:\\dir\\a.mkv"
                                              << "";
        QTest::newRow("folderOf backslashes going up") << "folderOf"
                                                       << "/t/..\\..\\a.mkv"
                                                       << "/t";
        QTest::newRow("folderOf quote and line break") << "folderOf"
                                                       << "/a\"b\nc/-d.mkv"
                                                       << "/a\"b\nc";
        QTest::newRow("folderOf bare name") << "folderOf"
                                            << "a.mkv"
                                            << "";
        QTest::newRow("folderOf empty") << "folderOf"
                                        << ""
                                        << "";
    }
    // Rows pick their function through this table, so every helper of the signature QString(const
    // QString &) shares one comparison.
    void paths()
    {
        QFETCH(QString, function);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QHash<QString, QString (*)(const QString &)> functions{
            {"unquote", &unquote},
            {"fileNameOf", &fileNameOf},
            {"baseNameOf", &baseNameOf},
            {"withoutTrailingSeparator", &withoutTrailingSeparator},
            {"pathWithoutExtension", &pathWithoutExtension},
            {"folderOf", &folderOf}};
        // A misspelt name fails here; otherwise QHash::value would return a null pointer and the
        // call would crash.
        QVERIFY(functions.contains(function));
        QCOMPARE(functions.value(function)(input), expected);
    }

    // With native separators, an existing folder comes back as itself, with or without a trailing
    // separator, rather than being cut at its last separator like a file path.
    void existingPaths()
    {
        const QString folder = QDir::toNativeSeparators(m_dir.path());
        QCOMPARE(folderOf(folder + QDir::separator()), folder);
        QCOMPARE(folderOf(folder), folder);
    }

    // The rows pin the millisecond field near its edges: 1.0009999 s still shows .000, and 41.29
    // s, which has no exact binary value, shows .290. Hours may take more than two digits.
    void secondsToTimeText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00:00";
        QTest::newRow("two hours") << 7200.0 << "02:00:00.000";
        QTest::newRow("hundred hours") << 360000.0 << "100:00:00.000";
        QTest::newRow("3661.5") << 3661.5 << "01:01:01.500";
        QTest::newRow("59.999") << 59.999 << "00:00:59.999";
        QTest::newRow("below a millisecond") << 0.0001 << "00:00:00.000";
        QTest::newRow("just below a millisecond") << 1.0009999 << "00:00:01.000";
        QTest::newRow("1.001") << 1.001 << "00:00:01.001";
        QTest::newRow("41.29") << 41.29 << "00:00:41.290";
        QTest::newRow("one digit ms") << 0.005 << "00:00:00.005";
        QTest::newRow("two digit ms") << 0.05 << "00:00:00.050";
        QTest::newRow("a minute") << 61.0 << "00:01:01.000";
    }
    void secondsToTimeText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(::secondsToTimeText(seconds), text);
    }

    // 1001 frames at 23.976 fps is 41.75008 s, shown as 41.750. 24 frames at 24000/1001 fps is
    // exactly 1.001 s.
    void frameToTimeText_data()
    {
        QTest::addColumn<int>("frame");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("text");
        QTest::newRow("1001 at 23.976") << 1001 << 23.976 << "00:00:41.750";
        QTest::newRow("frame 0") << 0 << 25.0 << "00:00:00";
        QTest::newRow("250 at 25") << 250 << 25.0 << "00:00:10.000";
        QTest::newRow("29 at 25") << 29 << 25.0 << "00:00:01.160";
        QTest::newRow("24 at 24000/1001") << 24 << 24000.0 / 1001.0 << "00:00:01.001";
    }
    void frameToTimeText()
    {
        QFETCH(int, frame);
        QFETCH(double, fps);
        QFETCH(QString, text);
        QCOMPARE(::frameToTimeText(frame, fps), text);
    }

    // Every frame time is the frame's time rounded to the nearest millisecond, for hours of video.
    void frameTimesRoundToMilliseconds()
    {
        // Six rates times 400001 frames; at 25 fps the last frame is 16000 s, about 4.4 hours in.
        for (const double fps : {25.0, 50.0, 24000.0 / 1001.0, 30000.0 / 1001.0, 60000.0 / 1001.0, 23.976}) {
            for (int frame = 0; frame <= 400000; ++frame) {
                // The exact time in milliseconds; for frame 1 at 24000/1001 fps this is 41.7083
                // ms.
                const double exact = frame * 1000.0 / fps;
                const QString text = ::frameToTimeText(frame, fps);
                // Either neighbour of an exact half millisecond is as near.
                const qint64 below = static_cast<qint64>(std::floor(exact));
                const bool nearest = (exact - below <= 0.5 + 1e-6 && text == clockText(below)) ||
                                     (below + 1 - exact <= 0.5 + 1e-6 && text == clockText(below + 1));
                // The run stops at the first frame whose text is not a nearest millisecond; the
                // message gives the rate to 12 significant digits and the exact time to 6
                // decimals.
                if (!nearest)
                    QFAIL(qPrintable(QStringLiteral("frame %1 at %2 fps: %3, exact %4 ms")
                                         .arg(frame)
                                         .arg(fps, 0, 'g', 12)
                                         .arg(text)
                                         .arg(exact, 0, 'f', 6)));
            }
        }
    }

    void timeToSeconds()
    {
        // 3600 + 120 + 3 + 0.5 seconds.
        QCOMPARE(::timeToSeconds(QTime(1, 2, 3, 500)), 3723.5);
        // An invalid QTime returns -1 for hour, minute, second and msec, so the sum is -3600 - 60
        // - 1 - 0.001.
        QCOMPARE(::timeToSeconds(QTime()), -3661.001);
    }

    // Accepted forms are a plain number, mm:ss and h:mm:ss with one to three fraction digits, and
    // four fields whose last is milliseconds. Text that is not a number reads as 0. The rejected
    // rows pin their exact results: -3661.001, the invalid-QTime value above, or -3661.0, or 0.0.
    void timeTextToSeconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("seconds");
        QTest::newRow("plain seconds") << " 12.5 " << 12.5;
        QTest::newRow("no number") << "abc" << 0.0;
        QTest::newRow("one-digit hours") << "1:02:03" << 3723.0;
        QTest::newRow("mm:ss") << "02:03" << 123.0;
        QTest::newRow("two fraction digits") << "02:03.25" << 123.25;
        QTest::newRow("one fraction digit") << "02:03.5" << 123.5;
        QTest::newRow("three fraction digits") << "01:02:03.250" << 3723.25;
        QTest::newRow("four fields") << "01:02:03:500" << 3723.5;
        QTest::newRow("bad four fields") << "01:02:03:xyz" << -3661.001;
        QTest::newRow("invalid minutes") << "99:99" << -3661.0;
        QTest::newRow("five fields") << "1:2:3:4:5" << -3661.0;
        QTest::newRow("four fraction digits") << "02:03.2500" << -3661.001;
        QTest::newRow("five fields with fraction") << "01:02:03:04:05.5" << 0.0;
        // Text in the form secondsToTimeText writes parses back to the same seconds.
        QTest::newRow("clock text") << "00:00:41.750" << 41.75;
    }
    void timeTextToSeconds()
    {
        QFETCH(QString, text);
        QFETCH(double, seconds);
        QCOMPARE(::timeTextToSeconds(text), seconds);
    }

    // Times kept as nanoseconds (18.385 s as 18384999999/10^9) must not overflow on the way back.
    void rationalNanoseconds_data()
    {
        QTest::addColumn<qint64>("num");
        QTest::addColumn<qint64>("den");
        QTest::addColumn<qint64>("ns");
        // 551551 * 10^9 / 30000 is 18385033333.33; the fraction of a nanosecond is dropped.
        QTest::newRow("frame time") << qint64(551551) << qint64(30000) << qint64(18385033333);
        // With a denominator of 10^9, any numerator above about 9.22 * 10^9 overflows qint64 if it
        // is first multiplied by 10^9; 18384999999 is past that point.
        QTest::newRow("nanoseconds over 9.2 s")
            << qint64(18384999999) << qint64(1000000000) << qint64(18384999999);
        QTest::newRow("an hour in nanoseconds")
            << qint64(3600000000001) << qint64(1000000000) << qint64(3600000000001);
        // A zero denominator gives 0 instead of a division by zero.
        QTest::newRow("no denominator") << qint64(5) << qint64(0) << qint64(0);
    }

    void rationalNanoseconds()
    {
        QFETCH(qint64, num);
        QFETCH(qint64, den);
        QFETCH(qint64, ns);
        QCOMPARE(Rational(num, den).nanoseconds(), ns);
    }

    // cutEntryText puts its third and fourth arguments as a range between the first and the
    // second. padTo3 pads with zeros to three characters and leaves longer numbers as they are.
    // The minus sign counts toward the width, so -5 becomes "0-5".
    void numberTexts()
    {
        QCOMPARE(rangeText(10, 20), QStringLiteral("10-20"));
        QCOMPARE(cutEntryText(1, 2, 3, 4), QStringLiteral("1 3-4 2"));
        QCOMPARE(padTo3(0), QStringLiteral("000"));
        QCOMPARE(padTo3(7), QStringLiteral("007"));
        QCOMPARE(padTo3(42), QStringLiteral("042"));
        QCOMPARE(padTo3(1234), QStringLiteral("1234"));
        QCOMPARE(padTo3(-5), QStringLiteral("0-5"));
    }
};

// The generated main needs only a QCoreApplication; the moc include supplies the meta-object code
// for the Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestHelpers)
#include "tst_helpers.moc"
