/*
 * Runs the clipwright binary as a child process with command-line arguments only, then checks its
 * exit code, its standard output and error, and the files left behind. Help and version exit with
 * 0. Malformed arguments exit with 2 and a message pointing to --help. Inputs refused while
 * checking exit with 3 before any tool runs. The refusedInputs rows use placeholders that are
 * expanded to the shared placeholder source and to a fresh folder per row, so each row also proves
 * that nothing was written and that the cut list and the source kept their bytes.
 */
#include "clipwright_process.h"
#include "test_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Clipwright started from the command line as a script would: a child process without any display.
class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    using Result = ClipwrightProcess::Result;

    // Returns false when the file cannot be opened or when fewer bytes than given were written.
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Files of a folder other than the given ones.
    static QStringList leftOver(const QString &folder, const QStringList &expected)
    {
        // Hidden files are listed too, so a dot-named leftover of a refused job is caught.
        QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : expected)
            files.removeAll(name);
        return files;
    }

    // Lives for the whole test case; the placeholder source inside it is shared by every row.
    QTemporaryDir m_dir;
    QString m_source;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The binary is found relative to the working directory, so the tests must run from the
        // folder that holds bin/.
        QVERIFY(QFileInfo(QStringLiteral("bin/clipwright")).isExecutable());
        // Stands in for a source where the job is refused before any tool reads it.
        m_source = m_dir.filePath(QStringLiteral("placeholder.mkv"));
        // refusedInputs later compares the source against these same 64 bytes.
        QVERIFY(writeFile(m_source, QByteArray(64, 'x')));
    }

    void helpAndVersion()
    {
        const Result help = ClipwrightProcess::run({QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        // The trailing space in "--cut " keeps the check from being met by "--cuts" alone.
        for (const char *option : {"--cuts", "--cut ", "--output", "--temp", "--keep-intermediate",
                                   "--scan-order", "--version", "SOURCE.mkv"})
            QVERIFY2(help.out.contains(QLatin1String(option)), option);

        const Result version = ClipwrightProcess::run({QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        // The whole output must be one line: the program name, a three-part version number and a
        // newline, nothing more.
        QVERIFY2(QRegularExpression(QStringLiteral("^clipwright \\d+\\.\\d+\\.\\d+\\n$"))
                     .match(version.out)
                     .hasMatch(),
                 qPrintable(version.out));
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // This name is relative, so usageErrors checks afterwards that no out.mkv appeared in the
        // working directory.
        const QString out = QStringLiteral("out.mkv");
        QTest::newRow("no source") << QStringList{"--output", out, "--cut", "0-10"} << "No source file given";
        QTest::newRow("two sources") << QStringList{"a.mkv", "b.mkv", "--output", out, "--cut", "0-10"}
                                     << "Only one source file";
        QTest::newRow("no output") << QStringList{"a.mkv", "--cut", "0-10"} << "No output file given";
        QTest::newRow("no cuts") << QStringList{"a.mkv", "--output", out} << "No cuts given";
        QTest::newRow("file and cuts")
            << QStringList{"a.mkv", "--output", out, "--cuts", "a.cut", "--cut", "0-10"}
            << "either --cuts or --cut";
        // On the command line a cut is two whole frame numbers joined by a dash. A single number,
        // a letter O in place of a zero, times with colons and a leading minus are all rejected.
        QTest::newRow("cut no range")
            << QStringList{"a.mkv", "--output", out, "--cut", "10"} << "\"10\" is no cut";
        QTest::newRow("cut with text")
            << QStringList{"a.mkv", "--output", out, "--cut", "1O-20"} << "\"1O-20\" is no cut";
        QTest::newRow("cut with seconds")
            << QStringList{"a.mkv", "--output", out, "--cut", "0:10-0:20"} << "is no cut";
        QTest::newRow("negative frame")
            << QStringList{"a.mkv", "--output", out, "--cut", "-5-10"} << "\"-5-10\" is no cut";
        QTest::newRow("two cut lists")
            << QStringList{"a.mkv", "--output", out, "--cuts", "a.cut", "--cuts", "b.cut"}
            << "Only one cut-list file";
        // An empty string given as the value counts as an empty folder, not as a missing value.
        QTest::newRow("empty temp folder")
            << QStringList{"a.mkv", "--output", out, "--cut", "0-10", "--temp", ""}
            << "The temp folder is empty";
        QTest::newRow("scan order") << QStringList{"a.mkv", "--output",     out,  "--cut",
                                                   "0-10",  "--scan-order", "top"}
                                    << "Unknown scan order \"top\"";
        QTest::newRow("unknown option")
            << QStringList{"a.mkv", "--output", out, "--cut", "0-10", "--fast"} << "Unknown option 'fast'";
        // "nan" and "inf" read as numbers; a NaN threshold would let every frame pass.
        for (const char *psnr : {"nan", "NaN", "inf", "-inf", "-1", "101", "38dB"})
            QTest::addRow("min-psnr %s", psnr)
                << QStringList{"a.mkv", "--output", out, "--cut", "0-10", "--min-psnr", psnr}
                << QStringLiteral("\"%1\" is no PSNR").arg(QLatin1String(psnr));
        // When --output is the very last argument, there is no value for it to take.
        QTest::newRow("value missing")
            << QStringList{"a.mkv", "--cut", "0-10", "--output"} << "Missing value after '--output'";
    }

    void usageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Result result = ClipwrightProcess::run(arguments);
        // Exit code 2 marks a usage error, and every such message also points to --help.
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QVERIFY(result.err.contains(QLatin1String("--help")));
        QVERIFY(!QFileInfo::exists(QStringLiteral("out.mkv")));
    }

    void refusedInputs_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("cutFile");
        QTest::addColumn<QString>("message");
        // @source becomes the shared placeholder file, and @dir becomes the row's own temporary
        // folder.
        const QString source = QStringLiteral("@source");
        const QString out = QStringLiteral("@dir/out.mkv");
        const QStringList cutFile{"--cuts", "@dir/list.cut"};
        // A null array means refusedInputs writes no list.cut for that row.
        const QByteArray none;
        QTest::newRow("missing source") << QStringList{"@dir/none.mkv", "--output", out, "--cut", "0-10"}
                                        << none << "The source @dir/none.mkv does not exist.";
        // The folder itself is passed as the source.
        QTest::newRow("source is a folder") << QStringList{"@dir", "--output", out, "--cut", "0-10"} << none
                                            << "The source @dir is no readable file.";
        QTest::newRow("missing cut list") << QStringList{source, "--output", out, "--cuts", "@dir/none.cut"}
                                          << none << "Couldn't read content of @dir/none.cut!";
        QTest::newRow("cut list is a folder") << QStringList{source, "--output", out, "--cuts", "@dir"}
                                              << none << "Couldn't read content of @dir!";
        QTest::newRow("empty cut list") << (QStringList{source, "--output", out} + cutFile)
                                        << QByteArray("\n\n") << "Your cut list is empty!";
        // In a cut-list file each cut is written start#end on its own line; a line that is no cut
        // is named in the message.
        QTest::newRow("line no cut") << (QStringList{source, "--output", out} + cutFile)
                                     << QByteArray("10#20\njunk\n30#40") << "Ignored: junk";
        // The dash form used on the command line is not accepted inside a file.
        QTest::newRow("dash instead of hash")
            << (QStringList{source, "--output", out} + cutFile) << QByteArray("10-20") << "Ignored: 10-20";
        QTest::newRow("overlap in file")
            << (QStringList{source, "--output", out} + cutFile) << QByteArray("10#60\n50#80")
            << "Ignored 50-80: it overlaps the cut 10-60.";
        // A list saved under a ".CUT" name has a byte-order mark and CR-LF line ends; both are read as lines.
        QTest::newRow("overlap, BOM and CR-LF") << (QStringList{source, "--output", out} + cutFile)
                                                << QByteArray("\xEF\xBB\xBF"
                                                              "10#60\r\n50#80\r\n")
                                                << "Ignored 50-80: it overlaps the cut 10-60.";
        // Of two overlapping cuts, the one given later is ignored and reported against the earlier
        // one, whichever starts first, as the next row shows.
        QTest::newRow("overlap") << QStringList{source, "--output", out, "--cut", "10-60", "--cut", "20-30"}
                                 << none << "Ignored 20-30: it overlaps the cut 10-60.";
        // Ranges that meet at a single frame still overlap; here the later 10-60 is the one
        // ignored.
        QTest::newRow("sharing a frame")
            << QStringList{source, "--output", out, "--cut", "59-80", "--cut", "10-60"} << none
            << "Ignored 10-60: it overlaps the cut 59-80.";
        // A cut given twice overlaps itself.
        QTest::newRow("same cut twice")
            << QStringList{source, "--output", out, "--cut", "10-60", "--cut", "10-60"} << none
            << "Ignored 10-60: it overlaps the cut 10-60.";
        // A cut needs a start that differs from its end.
        QTest::newRow("empty cut") << QStringList{source, "--output", out, "--cut", "10-10"} << none
                                   << "Ignored start and end need to differ!";
        // A reversed cut is echoed back in the start#end form of a cut-list line.
        QTest::newRow("reversed cut")
            << QStringList{source, "--output", out, "--cut", "60-10"} << none << "Ignored: 60#10";
        // The output is named as the existing source file, and nothing that exists is overwritten.
        QTest::newRow("output exists") << QStringList{source, "--output", "@source", "--cut", "0-10"} << none
                                       << "exists already; nothing is overwritten.";
        QTest::newRow("output folder missing")
            << QStringList{source, "--output", "@dir/no/out.mkv", "--cut", "0-10"} << none
            << "The output folder @dir/no does not exist.";
        // A path that runs through a regular file is reported as a missing output folder.
        QTest::newRow("output folder is a file")
            << QStringList{source, "--output", "@source/out.mkv", "--cut", "0-10"} << none
            << "The output folder @source does not exist.";
        // Root may write anywhere a permission bit forbids; nobody creates files in /proc.
        QTest::newRow("output folder not writable")
            << QStringList{source, "--output", "/proc/out.mkv", "--cut", "0-10"} << none
            << "The output folder /proc cannot be written: ";
        // 252 characters plus "xyz" make a 255-byte name, and the ".mkv" the job appends brings it
        // to 259, above the 255 the message quotes. With ".json", the report's name further down
        // comes to 257.
        const QString longName = QString(252, QLatin1Char('n'));
        QTest::newRow("output name too long")
            << QStringList{source, "--output", "@dir/" + longName + "xyz", "--cut", "0-10"} << none
            << "The output's name " + longName + "xyz.mkv is too long for @dir: 259 bytes, at most 255.";
        QTest::newRow("temp folder missing")
            << QStringList{source, "--output", out, "--cut", "0-10", "--temp", "@dir/none"} << none
            << "The temp folder @dir/none does not exist.";
        QTest::newRow("temp folder not writable")
            << QStringList{source, "--output", out, "--cut", "0-10", "--temp", "/proc"} << none
            << "The temp folder /proc cannot be written: ";
        // The report goes over none of the job's files, nor over a file that is no report of ours.
        QTest::newRow("report over the source")
            << QStringList{source, "--output", out, "--cut", "0-10", "--report", "@source"} << none
            << "The report @source would be written over the source; nothing is overwritten.";
        // The output is given without its ending, and the report path matches the name once ".mkv"
        // is appended.
        QTest::newRow("report over the output")
            << QStringList{source, "--output", "@dir/out", "--cut", "0-10", "--report", "@dir/out.mkv"}
            << none << "The report @dir/out.mkv would be written over the output; nothing is overwritten.";
        // An MP4-family name is kept as it is.
        QTest::newRow("report over an MP4 output")
            << QStringList{source, "--output", "@dir/out.MP4", "--cut", "0-10", "--report", "@dir/out.MP4"}
            << none << "The report @dir/out.MP4 would be written over the output; nothing is overwritten.";
        // @dirname is the temporary folder's own name, so @dir/../@dirname/list.cut is another
        // spelling of the cut list's path.
        QTest::newRow("report over the cut list, by another path")
            << (QStringList{source, "--output", out, "--report",
                            "@dir/../" + QString("@dirname") + "/list.cut"} +
                cutFile)
            << QByteArray("10#20\n") << "would be written over the cut list; nothing is overwritten.";
        // Here list.cut is written but the cuts come from --cut, so it is only some other file
        // that already exists.
        QTest::newRow("report over a user's file")
            << QStringList{source, "--output", out, "--cut", "0-10", "--report", "@dir/list.cut"}
            << QByteArray("10#20\n")
            << "The report @dir/list.cut exists and is no report of Clipwright; nothing is overwritten.";
        // JSON content alone does not make a file pass as a report.
        QTest::newRow("report over a user's JSON")
            << QStringList{source, "--output", out, "--cut", "0-10", "--report", "@dir/list.cut"}
            << QByteArray("{\"verdict\": \"mine\"}")
            << "The report @dir/list.cut exists and is no report of Clipwright; nothing is overwritten.";
        QTest::newRow("report is a folder")
            << QStringList{source, "--output", out, "--cut", "0-10", "--report", "@dir"} << none
            << "The report @dir exists and is no report of Clipwright; nothing is overwritten.";
        QTest::newRow("report folder missing")
            << QStringList{source, "--output", out, "--cut", "0-10", "--report", "@dir/no/report.json"}
            << none << "The report's folder @dir/no does not exist.";
        QTest::newRow("report folder not writable")
            << QStringList{source, "--output", out, "--cut", "0-10", "--report", "/proc/report.json"} << none
            << "The report's folder /proc cannot be written: ";
        QTest::newRow("report name too long")
            << QStringList{source, "--output", out, "--cut", "0-10", "--report", "@dir/" + longName + ".json"}
            << none
            << "The report's name " + longName + ".json is too long for @dir: 257 bytes, at most 255.";
    }

    void refusedInputs()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, cutFile);
        QFETCH(QString, message);
        // Each row gets its own folder, so leftovers of one row cannot hide behind another's.
        QTemporaryDir work;
        QVERIFY(work.isValid());
        // Only rows with non-null bytes get a list.cut; an empty but non-null array would still be
        // written.
        if (!cutFile.isNull())
            QVERIFY(writeFile(work.filePath(QStringLiteral("list.cut")), cutFile));
        // @dirname is replaced before @dir, which is its prefix; the other order would leave
        // "name" stuck to the folder path.
        const auto expand = [&](QString text) {
            return text.replace(QLatin1String("@source"), m_source)
                .replace(QLatin1String("@dirname"), QFileInfo(work.path()).fileName())
                .replace(QLatin1String("@dir"), work.path());
        };
        for (QString &argument : arguments)
            argument = expand(argument);
        // These are the bytes initTestCase wrote into the source.
        const QByteArray sourceBytes = QByteArray(64, 'x');

        const Result result = ClipwrightProcess::run(arguments);
        // Exit code 3 marks input refused while checking.
        QCOMPARE(result.exitCode, 3);
        QVERIFY2(result.err.contains(expand(message)), qPrintable(result.err));
        // Refused before any tool ran: no information lines, nothing written.
        QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
        // Nothing but list.cut may stay in the row's folder.
        QCOMPARE(leftOver(work.path(), {QStringLiteral("list.cut")}), QStringList());
        if (!cutFile.isNull()) {
            QFile list(work.filePath(QStringLiteral("list.cut")));
            QVERIFY(list.open(QIODevice::ReadOnly));
            // The cut list is read back byte for byte, including rows where the report would have
            // gone over it.
            QCOMPARE(list.readAll(), cutFile);
        }
        QFile source(m_source);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // The source must be untouched, including rows that aim the output or the report at it.
        QCOMPARE(source.readAll(), sourceBytes);
    }

    // A source that is no Matroska file, whatever its name: refused by the analysis, before any work.
    void nonMatroskaSourceIsRefused()
    {
        QTemporaryDir work;
        const QString source = work.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(writeFile(source, QByteArray(64, 'x')));
        const Result result = ClipwrightProcess::run({source, QStringLiteral("--output"),
                                                      work.filePath(QStringLiteral("out.mkv")),
                                                      QStringLiteral("--cut"), QStringLiteral("0-10")});
        QCOMPARE(result.exitCode, 3);
        QVERIFY2(result.err.contains(QLatin1String("Matroska")), qPrintable(result.err));
        // No output or other file appears beside the source.
        QCOMPARE(leftOver(work.path(), {QStringLiteral("clip.mp4")}), QStringList());
    }
};

// No GUI application is needed, since these tests only start processes and read files.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
