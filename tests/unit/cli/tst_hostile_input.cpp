// What a hostile or careless user can do to the job from the command line: names that collide
// with the job's pieces, files and links planted where the job might write, two jobs racing for
// one output, odd output names, endless cut lists, poisoned stream metadata. Whatever happens,
// the job never changes a file it did not make, and writes nothing but its own folder and the
// output.
#include "clipwright_process.h"
#include "test_media.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every file below folder with its content hash (links as their target text).
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray state;
        if (info.isSymLink()) {
            state = "link:" + info.symLinkTarget().toUtf8();
        } else if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                state = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        } else {
            state = "dir";
        }
        files.insert(QDir(folder).relativeFilePath(path), state);
    }
    return files;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestHostileInput : public QObject
{
    Q_OBJECT

private:
    using Result = ClipwrightProcess::Result;

    QTemporaryDir m_dir;
    QString m_source;

    // Runs a job in a fresh folder laid out by prepare; returns the folder.
    struct Case
    {
        QString folder;
        QString temp;
        QMap<QString, QByteArray> before;
        Result result;
    };

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("source.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 100;
        options.gop = 25;
        options.sceneCut = false;
        QVERIFY(TestMedia::makeSource(m_source, options));
    }

    // Files and links where the job's pieces would once have gone: beside the output and beside the
    // source, under the names the job used to choose; a source named like the split's pieces.
    void plantedNamesStayAsTheyAre_data()
    {
        QTest::addColumn<QString>("sourceName");
        QTest::addColumn<QString>("outputName");
        QTest::addColumn<QStringList>("planted"); // "name" (a file) or "name->target" (a link)

        QTest::newRow("source named like a piece of the output") << "movie-002.mkv"
                                                                 << "movie.mkv" << QStringList{};
        QTest::newRow("user files beside the output and the source")
            << "movie.mkv"
            << "out.mkv"
            << QStringList{"out-001.mkv",        "out-002.264", "out-001.avs",        "out_AudioCut.mkv",
                           "out_mkvOptions.txt", "movie.avs",   "movie.txt_timecode", "movie_cut_001.mkv"};
        QTest::newRow("links planted under piece names")
            << "movie.mkv"
            << "out.mkv"
            << QStringList{"out-002.mkv->victim/file", "out-001.avs->victim/file",
                           "out_AudioCut.mkv->victim/file"};
        QTest::newRow("backslashes, quotes and a leading dash") << "-a\\b \"c\".mkv"
                                                                << "-out\\put.mkv" << QStringList{};
    }
    void plantedNamesStayAsTheyAre()
    {
        QFETCH(QString, sourceName);
        QFETCH(QString, outputName);
        QFETCH(QStringList, planted);
        QTemporaryDir folder;
        QTemporaryDir temp;
        QVERIFY(QDir().mkpath(folder.filePath("victim")));
        QVERIFY(writeFile(folder.filePath("victim/file"), "precious"));
        const QString source = folder.filePath(sourceName);
        QVERIFY(QFile::copy(m_source, source));
        for (const QString &entry : planted) {
            const QString name = entry.section("->", 0, 0);
            if (entry.contains("->"))
                QVERIFY(QFile::link(folder.filePath(entry.section("->", 1)), folder.filePath(name)));
            else
                QVERIFY(writeFile(folder.filePath(name), "mine: " + name.toUtf8()));
        }
        const QMap<QString, QByteArray> before = snapshot(folder.path());

        const QString output = folder.filePath(outputName);
        const Result result =
            ClipwrightProcess::run({source, "--cut", "10-60", "--output", output, "--temp", temp.path()});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        QCOMPARE(TestMedia::frameCount(output), 50);
        // Exactly one new file, the output; everything else as it was.
        QMap<QString, QByteArray> after = snapshot(folder.path());
        QVERIFY(after.remove(QFileInfo(output).fileName()) == 1);
        QCOMPARE(after, before);
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Output names: any case of the ending; a name without it gets it.
    void outputNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("written");
        QTest::newRow("upper case") << "OUT.MKV"
                                    << "OUT.MKV";
        QTest::newRow("no ending") << "out"
                                   << "out.mkv";
        QTest::newRow("other ending") << "out.txt"
                                      << "out.txt.mkv";
    }
    void outputNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, written);
        QTemporaryDir folder;
        const Result result =
            ClipwrightProcess::run({m_source, "--cut", "10-60", "--output", folder.filePath(given)});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{written});
        QCOMPARE(TestMedia::frameCount(folder.filePath(written)), 50);
    }

    // Two jobs for one output: one wins, the other fails without touching the winner's file.
    void twoJobsOneOutput()
    {
        QTemporaryDir folder;
        const QString output = folder.filePath("shared.mkv");
        const QStringList cuts[2] = {{"--cut", "10-60"}, {"--cut", "30-90"}};
        QProcess jobs[2];
        for (int i = 0; i < 2; ++i) {
            jobs[i].setProcessEnvironment(ClipwrightProcess::headless());
            jobs[i].start(QDir::current().absoluteFilePath("bin/clipwright"),
                          QStringList{m_source, "--output", output} + cuts[i]);
        }
        int winners = 0;
        int winner = -1;
        for (int i = 0; i < 2; ++i) {
            QVERIFY(jobs[i].waitForFinished(300000));
            const int code = jobs[i].exitCode();
            QVERIFY2(code == 0 || code == 1 || code == 3, qPrintable(QString::number(code)));
            if (code == 0) {
                ++winners;
                winner = i;
            } else {
                QVERIFY(QString::fromLocal8Bit(jobs[i].readAllStandardError()).contains("exists already"));
            }
        }
        QCOMPARE(winners, 1);
        // The file is the winner's whole output, not a mix and not removed by the loser.
        QCOMPARE(TestMedia::frameCount(output), winner == 0 ? 50 : 60);
        QCOMPARE(TestMedia::decodeErrors(output), QString());
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"shared.mkv"});
    }

    // The job's folder on another file system than the output: the output still appears whole, and
    // nothing else is left beside it.
    void outputAcrossFileSystems()
    {
        const QString shm = QStringLiteral("/dev/shm");
        QTemporaryDir folder;
        if (!QFileInfo(shm).isWritable() ||
            QStorageInfo(shm).device() == QStorageInfo(folder.path()).device())
            QSKIP("no second file system to put the job's folder on");
        QTemporaryDir temp(shm + QStringLiteral("/clipwright-test-XXXXXX"));
        QVERIFY(temp.isValid());
        const QString output = folder.filePath("out.mkv");
        const Result result =
            ClipwrightProcess::run({m_source, "--cut", "10-60", "--output", output, "--temp", temp.path()});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        QCOMPARE(TestMedia::frameCount(output), 50);
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"out.mkv"});
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Cut lists that would read without end or print without end are refused with one line.
    void unboundedCutLists_data()
    {
        QTest::addColumn<QString>("cutFile");
        QTest::newRow("/dev/zero") << "/dev/zero";
        QTest::newRow("11 MB of binary") << "@big";
    }
    void unboundedCutLists()
    {
        QFETCH(QString, cutFile);
        QTemporaryDir folder;
        if (cutFile == "@big") {
            cutFile = folder.filePath("big.cut");
            QByteArray bytes(11 * 1024 * 1024, '\0');
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919) % 251 + 1);
            QVERIFY(writeFile(cutFile, bytes));
        }
        QElapsedTimer timer;
        timer.start();
        const Result result =
            ClipwrightProcess::run({m_source, "--cuts", cutFile, "--output", folder.filePath("out.mkv")});
        QCOMPARE(result.exitCode, 3);
        QVERIFY2(result.err.size() < 1000, qPrintable(result.err.left(1000)));
        QVERIFY(timer.elapsed() < 20000);
        QVERIFY(!QFileInfo::exists(folder.filePath("out.mkv")));
    }

    // Encoder settings in a container tag are data: an option hidden in them never reaches x264.
    void poisonedEncoderSettings()
    {
        QTemporaryDir folder;
        // The stream without x264's own settings, and a tag that carries poisoned ones.
        const QString stripped = folder.filePath("stripped.mkv");
        QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-y", "-i", m_source, "-map", "0", "-c", "copy",
                                          "-bsf:v", "filter_units=remove_types=6", stripped}));
        const QString tags = folder.filePath("tags.xml");
        QVERIFY(writeFile(tags,
                          "<?xml version=\"1.0\"?>\n<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue>"
                          "</Targets><Simple><Name>ENCODER_SETTINGS</Name><String>cabac=1 / ref=3 / "
                          "qcomp=0.60 --dump-yuv pwned.yuv / bframes=3</String></Simple></Tag></Tags>\n"));
        const QString source = folder.filePath("poisoned.mkv");
        QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", source, "--tags", "0:" + tags, stripped}));
        const QString work = folder.filePath("work");
        QVERIFY(QDir().mkpath(work));

        QProcess process;
        process.setProcessEnvironment(ClipwrightProcess::headless());
        process.setWorkingDirectory(work);
        process.start(QDir::current().absoluteFilePath("bin/clipwright"),
                      {source, "--cut", "10-60", "--output", folder.filePath("out.mkv")});
        QVERIFY(process.waitForFinished(300000));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 0, qPrintable(err));
        QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // Nowhere on the x264 call, and named as dropped.
        for (const QString &line : out.split('\n')) {
            if (line.contains("x264 call:"))
                QVERIFY2(!line.contains("dump-yuv"), qPrintable(line));
        }
        QVERIFY2(err.contains("dump-yuv"), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestHostileInput)
#include "tst_hostile_input.moc"
