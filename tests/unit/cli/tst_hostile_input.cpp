// What a hostile or careless user can do to the job from the command line: names that collide
// with the job's pieces, files and links planted where the job might write, two jobs racing for
// one output, odd output names, endless cut lists, poisoned stream metadata. Whatever happens,
// the job never changes a file it did not make, and writes nothing but its own folder and the
// output.
#include "clipwright_process.h"
#include "job/output_delivery.h"
#include "test_media.h"
#include "tool_folder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// A small file system of its own (tmpfs), mounted while it lives; none where mounting is not
// allowed.
class Mount
{
public:
    Mount(const QString &folder, const QString &options) : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                       options, QStringLiteral("tmpfs"), folder}) == 0;
    }
    ~Mount()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;
    bool mounted() const { return m_mounted; }
    QStringList entries() const
    {
        return QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    QString m_folder;
    bool m_mounted = false;
};

int processUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return int(mask);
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

    // The job's folder on another file system than the output: the output still appears whole, with
    // the mode a new file gets (not the hidden copy's 0600), and nothing else is left beside it; a
    // name of 250 bytes, too long for the hidden copy to be named after it, works too.
    void outputAcrossFileSystems_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("short name") << "out.mkv";
        QTest::newRow("250-byte name") << QString(246, QLatin1Char('o')) + ".mkv";
    }
    void outputAcrossFileSystems()
    {
        QFETCH(QString, name);
        const QString shm = QStringLiteral("/dev/shm");
        QTemporaryDir folder;
        if (!QFileInfo(shm).isWritable() ||
            QStorageInfo(shm).device() == QStorageInfo(folder.path()).device())
            QSKIP("no second file system to put the job's folder on");
        QTemporaryDir temp(shm + QStringLiteral("/clipwright-test-XXXXXX"));
        QVERIFY(temp.isValid());
        const QString output = folder.filePath(name);
        const Result result =
            ClipwrightProcess::run({m_source, "--cut", "10-60", "--output", output, "--temp", temp.path()});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        QCOMPARE(TestMedia::frameCount(output), 50);
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{name});
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(output).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0666 & ~processUmask());
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // An abort during a copy across file systems leaves no partial file: the copy goes, nothing
    // appears at the output's name; without the abort the output appears whole with the finished
    // file's mode.
    void deliveryAcrossFileSystems_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("aborted during the copy") << true;
        QTest::newRow("delivered") << false;
    }
    void deliveryAcrossFileSystems()
    {
        QFETCH(bool, abort);
        const QString shm = QStringLiteral("/dev/shm");
        QTemporaryDir folder;
        if (!QFileInfo(shm).isWritable() ||
            QStorageInfo(shm).device() == QStorageInfo(folder.path()).device())
            QSKIP("no second file system to deliver across");
        QTemporaryDir jobFolder(shm + QStringLiteral("/clipwright-test-XXXXXX"));
        QVERIFY(jobFolder.isValid());
        // Large enough that the copy takes a while, sparse so that it costs no memory.
        const QString finished = jobFolder.filePath("finished.mkv");
        {
            QFile file(finished);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("head") == 4);
            QVERIFY(file.resize(qint64(abort ? 2048 : 8) * 1024 * 1024));
        }
        QVERIFY(QFile::setPermissions(finished, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup));
        const QString output = folder.filePath(QString(250, QLatin1Char('d')));
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
        // Aborts as soon as the hidden copy is there, in the middle of the copy.
        std::thread aborter([&] {
            while (abort && !done && !cancel) {
                if (!QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
                    cancel = true;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        QString error;
        const Delivery result = deliverWithoutReplacing(finished, output, &error, cancel);
        done = true;
        aborter.join();
        if (abort) {
            QCOMPARE(int(result), int(Delivery::Cancelled));
            QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList());
            // The finished file stays in the job's folder, which the job removes.
            QVERIFY(QFileInfo::exists(finished));
            return;
        }
        QVERIFY2(result == Delivery::Delivered, qPrintable(error));
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QFileInfo(output).fileName()});
        QCOMPARE(QFileInfo(output).size(), qint64(8) * 1024 * 1024);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(output).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0640);
        QVERIFY(!QFileInfo::exists(finished));
    }

    // Folders that cannot take the job are refused before any work (exit 3), naming the folder:
    // a read-only one at once, one without room for the job's estimate once the kept share is known.
    void foldersWithoutRoom_data()
    {
        QTest::addColumn<QString>("where"); // output, temp or report
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("message"); // @mount for the mounted folder
        QTest::newRow("read-only output folder")
            << "output"
            << "ro,size=1m"
            << "The output folder @mount cannot be written: Read-only file system";
        QTest::newRow("small output folder") << "output"
                                             << "size=1m"
                                             << "no space left on @mount: the job needs about";
        QTest::newRow("small temp folder") << "temp"
                                           << "size=1m"
                                           << "no space left on @mount: the job needs about";
        QTest::newRow("read-only report folder") << "report"
                                                 << "ro,size=1m"
                                                 << "The report's folder @mount cannot be written: Read-only";
        QTest::newRow("small report folder") << "report"
                                             << "size=256k"
                                             << "no space left on @mount";
    }
    void foldersWithoutRoom()
    {
        QFETCH(QString, where);
        QFETCH(QString, options);
        QFETCH(QString, message);
        QTemporaryDir folder;
        const QString mountPoint = folder.filePath("mount");
        const Mount mount(mountPoint, options);
        if (!mount.mounted())
            QSKIP("cannot mount a small file system here");
        QTemporaryDir temp;
        const QString output = (where == "output" ? mountPoint : folder.path()) + "/out.mkv";
        QStringList arguments{m_source,
                              "--cut",
                              "10-60",
                              "--output",
                              output,
                              "--temp",
                              where == "temp" ? mountPoint : temp.path()};
        if (where == "report")
            arguments << "--report" << mountPoint + "/report.json";
        const Result result = ClipwrightProcess::run(arguments);
        QVERIFY2(result.exitCode == 3, qPrintable(ClipwrightProcess::report(result)));
        QVERIFY2(result.err.contains(message.replace("@mount", mountPoint)), qPrintable(result.err));
        QVERIFY(!result.err.contains("The job failed"));
        QVERIFY(!QFileInfo::exists(output));
        QCOMPARE(mount.entries(), QStringList());
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // A disk that fills while the job runs (another program takes the room after the job's check):
    // the job fails naming the full folder, and leaves nothing but what the other program wrote.
    void diskFullWhileRunning_data()
    {
        QTest::addColumn<QString>("where"); // temp or output (copied into across file systems)
        QTest::newRow("temp folder") << "temp";
        QTest::newRow("output folder") << "output";
    }
    void diskFullWhileRunning()
    {
        QFETCH(QString, where);
        QTemporaryDir folder;
        const QString mountPoint = folder.filePath("mount");
        const Mount mount(mountPoint, "size=16m");
        if (!mount.mounted())
            QSKIP("cannot mount a small file system here");
        QTemporaryDir temp;
        // x264 runs after the check: the room goes just before it starts.
        const QString tools = ToolFolder::make(folder.filePath("tools"), "x264",
                                               "/bin/dd if=/dev/zero of=\"$FILL/filler\" bs=64k oflag=append "
                                               "conv=notrunc 2>/dev/null; exec \"$REAL\" \"$@\"");
        QVERIFY(!tools.isEmpty());
        QProcessEnvironment environment = ClipwrightProcess::headless();
        environment.insert("PATH", tools);
        environment.insert("FILL", mountPoint);
        const QString output = (where == "output" ? mountPoint : folder.path()) + "/out.mkv";
        const Result result = ClipwrightProcess::run({m_source, "--cut", "10-60", "--output", output,
                                                      "--temp", where == "temp" ? mountPoint : temp.path()},
                                                     environment);
        QVERIFY2(result.exitCode == 1, qPrintable(result.err.right(3000)));
        QVERIFY2(result.err.contains("The job failed: ") &&
                     result.err.contains("no space left on " + mountPoint),
                 qPrintable(result.err));
        QVERIFY(!QFileInfo::exists(output));
        QCOMPARE(mount.entries(), QStringList{"filler"});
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
