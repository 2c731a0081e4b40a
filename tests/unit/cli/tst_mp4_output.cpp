/*
 * Runs the clipwright program on generated Matroska sources and checks what it writes as MP4 or
 * MOV: fast-start box order, frames against the source (bit-identical where copied, by PSNR where
 * re-encoded), frame times, timed-text cues, chapters, title and the JSON report. initTestCase
 * builds both sources once in m_dir and records the source's frame times, MD5s and raw frames,
 * which the cut test compares with the output at an offset of ten frames. A second source with a
 * VobSub track shows the refusal before any work and the --drop-uncuttable path. A last test
 * interrupts the MP4 writer under strace and checks that nothing remains.
 */
#include "clipwright_process.h"
#include "test_media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace {

using TestMedia::probeJson;
using TestMedia::topLevelBoxes;

// The shown times of the video frames in seconds, as a player orders them (ffprobe, edit lists applied).
QList<double> videoTimes(const QString &path)
{
    QList<double> times;
    // ffprobe reports each packet's pts_time as a JSON string, so it is read as text and
    // converted; a value that is not a number becomes 0.
    const QJsonArray packets = probeJson(path, {"-select_streams", "v:0", "-show_entries", "packet=pts_time"})
                                   .value("packets")
                                   .toArray();
    for (const QJsonValue &packet : packets)
        times << packet.toObject().value("pts_time").toString().toDouble();
    // Packets come in decode order, and with the three B-frames the source is made with their
    // times do not rise; sorting puts them in presentation order, so index i is the i-th frame
    // shown.
    std::sort(times.begin(), times.end());
    return times;
}

// Chapter titles with their starts in seconds.
QList<QPair<QString, double>> chapterList(const QString &path)
{
    QList<QPair<QString, double>> list;
    for (const QJsonValue &value : probeJson(path, {"-show_chapters"}).value("chapters").toArray()) {
        const QJsonObject chapter = value.toObject();
        // The title comes from the chapter's tags and the start from start_time, which is again a
        // string in ffprobe's JSON.
        list << qMakePair(chapter.value("tags").toObject().value("title").toString(),
                          chapter.value("start_time").toString().toDouble());
    }
    return list;
}

// Lists every entry of a folder, hidden ones included, so a leftover hidden part file or job
// folder makes the comparisons with an exact list fail.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QJsonObject readReport(const QString &path)
{
    QFile file(path);
    // A missing or unreadable report yields an empty object, so the verdict checks fail on empty
    // values instead of stopping the test; JSON that does not parse also gives an empty object.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// Outputs of the MP4 family from the command line: the cut written as MP4 or MOV and checked as
// delivered, tracks MP4 cannot hold refused before any work or left out as asked.
class TestMp4Output : public QObject
{
    Q_OBJECT

private:
    using Result = ClipwrightProcess::Result;
    // Three groups of 25 frames with the gop set below: key frames at 0, 25 and 50.
    static constexpr int Frames = 75;

    // Holds every source the tests read, for as long as the test object lives.
    QTemporaryDir m_dir;
    QString m_source;
    QString m_bitmapSource;
    // Presentation times, MD5s and raw frames of source.mkv, indexed by source frame; the output's
    // frame i is compared with entry 10 + i.
    QList<double> m_times;
    QStringList m_md5s;
    QList<QByteArray> m_frames;
    // The last cue reaches beyond the kept frames 10..64 (0.4 s to 2.6 s).
    const QList<TestMedia::SubtitleCue> m_cues{
        {0.6, 1.2, "Hello"}, {1.6, 2.2, "World"}, {2.4, 2.9, "Clipped"}};

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        TestMedia::SourceOptions options;
        options.frames = Frames;
        // Groups of 25 with three B-frames and no scene-cut key frames: the counts below (frames
        // 10..24 re-encoded, 25..64 copied) assume key frames only at 0, 25 and 50.
        options.gop = 25;
        options.bframes = 3;
        options.sceneCut = false;
        const QString av = m_dir.filePath("av.mkv");
        QVERIFY(TestMedia::makeSource(av, options));
        const QString srt = m_dir.filePath("cues.srt");
        QVERIFY(TestMedia::writeSubtitleFile(srt, m_cues));
        const QString chapters = m_dir.filePath("chapters.xml");
        // Chapter starts are in nanoseconds: "Two" begins at 1.5 s, inside the kept time, and
        // "One" at 0, before it.
        QVERIFY(TestMedia::writeChapterFile(chapters, {{"One", 0}, {"Two", 1500000000}}));
        m_source = m_dir.filePath("source.mkv");
        // In the merged file the video is track 0, the French audio named "Ton" track 1 and the
        // English subtitles track 2, the order the stream checks below rely on.
        QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", m_source, "--title", "A title", "--chapters",
                                            chapters, "--track-name", "1:Ton", "--language", "1:fr", av,
                                            "--language", "0:en", "--track-name", "0:Untertitel", srt}));
        const QString vobsub = m_dir.filePath("bitmaps");
        QVERIFY(TestMedia::writeVobSub(vobsub, m_cues));
        m_bitmapSource = m_dir.filePath("bitmaps.mkv");
        // Video, audio, text and VobSub subtitles: the VobSub track gets id 3, the id the refusal
        // message and the report use.
        QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", m_bitmapSource, av, srt, vobsub + ".idx"}));
        m_times = videoTimes(m_source);
        m_md5s = TestMedia::frameMd5s(m_source);
        m_frames = TestMedia::rawFrames(m_source);
        // Both lists must hold one entry per frame, or every index 10 + i used below would be off.
        QCOMPARE(m_times.size(), Frames);
        QCOMPARE(m_md5s.size(), Frames);
    }

    void cutsIntoTheMp4Family_data()
    {
        QTest::addColumn<QString>("name");
        // The second row's name has an upper-case extension; the language check below tells the
        // rows apart by that exact suffix.
        QTest::newRow("mp4") << "out.mp4";
        QTest::newRow("mov") << "out.MOV";
    }

    // Kept frames 10..64: 10..24 re-encoded, 25..64 copied (the last group's head).
    void cutsIntoTheMp4Family()
    {
        QFETCH(QString, name);
        QTemporaryDir work;
        QTemporaryDir temp;
        const QString output = work.filePath(name);
        const QString reportFile = temp.filePath("report.json");
        // The cut 10-65 keeps frames 10 to 64, the end not included: 55 frames.
        const Result result = ClipwrightProcess::run(
            {m_source, "--cut", "10-65", "--output", output, "--temp", temp.path(), "--report", reportFile});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        QVERIFY2(result.err.contains(QStringLiteral("Finished!: %1 was written.").arg(output)),
                 qPrintable(ClipwrightProcess::report(result)));
        QVERIFY2(result.err.contains("written as timed text (mov_text)"), qPrintable(result.err));
        // Only the output is in its folder and only the report in the temp folder: the job's own
        // folder and its part files are gone.
        QCOMPARE(entries(work.path()), QStringList{name});
        QCOMPARE(entries(temp.path()), QStringList{"report.json"});

        // Fast start, and decoded as a player decodes it.
        const QStringList boxes = topLevelBoxes(output);
        // moov ahead of mdat is the fast-start layout; a missing moov gives -1 and fails the first
        // half of the condition.
        QVERIFY2(boxes.indexOf("moov") >= 0 && boxes.indexOf("moov") < boxes.indexOf("mdat"),
                 qPrintable(boxes.join(' ')));
        // ffprobe names the same demuxer for MP4 and MOV, so this checks the family, not which of
        // the two was written.
        QCOMPARE(
            probeJson(output, {"-show_format"}).value("format").toObject().value("format_name").toString(),
            QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2"));
        QCOMPARE(TestMedia::decodeErrors(output), QString());
        const QStringList md5s = TestMedia::frameMd5s(output);
        const QList<QByteArray> frames = TestMedia::rawFrames(output);
        QCOMPARE(md5s.size(), 55);
        QCOMPARE(frames.size(), 55);
        // Output frame 15 is source frame 25, the key frame that starts the copied run: from there
        // frames must be bit-identical, and the re-encoded frames before it must reach 38 dB.
        for (int i = 0; i < 55; ++i) {
            if (i >= 15)
                QVERIFY2(md5s.at(i) == m_md5s.at(10 + i), qPrintable(QString::number(i)));
            else
                QVERIFY2(TestMedia::psnr(frames.at(i), m_frames.at(10 + i)) >= 38,
                         qPrintable(QString::number(i)));
        }
        // Every frame at its source time less the removed time.
        const QList<double> times = videoTimes(output);
        QCOMPARE(times.size(), 55);
        // Output times start at 0: at 25 fps from 0, output frame 15 is source frame 25 at 1.0 s
        // less 0.4 s, so 0.6 s, within 1.1 ms.
        for (int i = 0; i < 55; ++i)
            QVERIFY2(std::abs(times.at(i) - (m_times.at(10 + i) - m_times.at(10))) < 0.0011,
                     qPrintable(QStringLiteral("frame %1 at %2 s").arg(i).arg(times.at(i))));

        // The subtitles as timed text with their cues' times (the last clipped at the end).
        const QJsonArray streams = probeJson(output, {"-show_streams"}).value("streams").toArray();
        // Stream order follows the source: 0 video, 1 audio, 2 subtitles; the audio track's name
        // arrives as the handler name.
        QCOMPARE(streams.at(1).toObject().value("codec_name").toString(), QStringLiteral("aac"));
        QCOMPARE(streams.at(1).toObject().value("tags").toObject().value("handler_name").toString(),
                 QStringLiteral("Ton"));
        // French: MOV knows it as "fra" only.
        QCOMPARE(streams.at(1).toObject().value("tags").toObject().value("language").toString(),
                 name.endsWith(".MOV") ? QStringLiteral("fra") : QStringLiteral("fre"));
        QCOMPARE(streams.at(2).toObject().value("codec_name").toString(), QStringLiteral("mov_text"));
        const QList<TestMedia::SubtitleCue> cues = TestMedia::subtitleCues(output, 0);
        // The kept times: from frame 10 to the end of frame 64, shown from 0.
        const double from = m_times.at(10);
        // to is the time of frame 65, the first frame removed, which is where frame 64 stops being
        // shown.
        const double to = m_times.at(65);
        QList<TestMedia::SubtitleCue> expected;
        for (const TestMedia::SubtitleCue &cue : m_cues)
            expected << TestMedia::SubtitleCue{cue.start - from, qMin(cue.end, to) - from, cue.text};
        QCOMPARE(cues.size(), expected.size());
        for (int i = 0; i < cues.size(); ++i) {
            QCOMPARE(cues.at(i).text, expected.at(i).text);
            QVERIFY2(std::abs(cues.at(i).start - expected.at(i).start) < 0.0015 &&
                         std::abs(cues.at(i).end - expected.at(i).end) < 0.0015,
                     qPrintable(QStringLiteral("%1: %2-%3")
                                    .arg(cues.at(i).text)
                                    .arg(cues.at(i).start)
                                    .arg(cues.at(i).end)));
        }
        // "One" began before the cut and goes on into it.
        const QList<QPair<QString, double>> chapters = chapterList(output);
        // Two chapters: "One" moved to the output's start, and "Two" at 1.5 s less from, which is
        // 1.1 s if frame 10 sits at 0.4 s.
        QCOMPARE(chapters.size(), 2);
        QCOMPARE(chapters.at(0).first, QStringLiteral("One"));
        QVERIFY(std::abs(chapters.at(0).second) < 0.0011);
        QCOMPARE(chapters.at(1).first, QStringLiteral("Two"));
        QVERIFY(std::abs(chapters.at(1).second - (1.5 - from)) < 0.0011);
        // The container title set with --title in the source must reach the MP4's format tags.
        QCOMPARE(probeJson(output, {"-show_format"})
                     .value("format")
                     .toObject()
                     .value("tags")
                     .toObject()
                     .value("title")
                     .toString(),
                 QStringLiteral("A title"));

        const QJsonObject report = readReport(reportFile);
        QCOMPARE(report.value("verdict").toString(), QStringLiteral("passed"));
        // Frames 25 to 64 were copied: 40 of them, against 15 re-encoded.
        QCOMPARE(report.value("copied_frames").toInt(), 40);
        QCOMPARE(report.value("chapters").toObject().value("found").toInt(), 2);
        const QJsonArray tracks = report.value("tracks").toArray();
        // Three tracks in the report; the third, the subtitles, counts all three cues, the last
        // one clipped but kept.
        QCOMPARE(tracks.size(), 3);
        QCOMPARE(tracks.at(2).toObject().value("cues").toInt(), 3);
        QCOMPARE(tracks.at(2).toObject().value("expected_cues").toInt(), 3);
    }

    // VobSub cannot go into MP4: refused before any work, or left out as asked.
    void leavesOutOrRefusesWhatMp4CannotHold_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("refused") << false;
        QTest::newRow("left out") << true;
    }
    void leavesOutOrRefusesWhatMp4CannotHold()
    {
        QFETCH(bool, drop);
        QTemporaryDir work;
        QTemporaryDir temp;
        const QString output = work.filePath("out.mp4");
        const QString reportFile = temp.filePath("report.json");
        // The bitmap source with the same cut; the second row adds --drop-uncuttable.
        QStringList arguments{m_bitmapSource, "--cut",     "10-65",    "--output", output,
                              "--temp",       temp.path(), "--report", reportFile};
        if (drop)
            arguments << "--drop-uncuttable";
        const Result result = ClipwrightProcess::run(arguments);
        const QString track = QStringLiteral("track 3 (subtitles, S_VOBSUB): VobSub (DVD) bitmap subtitles "
                                             "lose their end times in MP4; choose a "
                                             ".mkv output.");
        // Both rows name the VobSub track with the same message; only the outcome differs.
        QVERIFY2(result.err.contains(track), qPrintable(ClipwrightProcess::report(result)));
        const QJsonObject report = readReport(reportFile);
        if (!drop) {
            // Exit 3 marks a refusal; the report is still written, with a failed verdict.
            QCOMPARE(result.exitCode, 3);
            QVERIFY2(result.err.contains(QStringLiteral("The output %1 cannot hold every track").arg(output)),
                     qPrintable(result.err));
            // Refused before any work: nothing split, nothing written, no job folder left.
            QVERIFY2(!result.out.contains("Video split call"), qPrintable(result.out));
            QCOMPARE(entries(work.path()), QStringList());
            QCOMPARE(entries(temp.path()), QStringList{"report.json"});
            QCOMPARE(report.value("verdict").toString(), QStringLiteral("failed"));
            return;
        }
        // Left out: the job runs through and delivers the remaining tracks.
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        QVERIFY2(result.err.contains("left out, as asked: " + track), qPrintable(result.err));
        QCOMPARE(entries(work.path()), QStringList{"out.mp4"});
        QCOMPARE(TestMedia::frameCount(output), 55);
        const QJsonArray streams = probeJson(output, {"-show_streams"}).value("streams").toArray();
        QStringList codecs;
        for (const QJsonValue &stream : streams)
            codecs << stream.toObject().value("codec_name").toString();
        // Only the VobSub track is gone; the text subtitles still become mov_text.
        QCOMPARE(codecs, (QStringList{"h264", "aac", "mov_text"}));
        QCOMPARE(TestMedia::subtitleCues(output, 0).size(), 3);
        QCOMPARE(report.value("verdict").toString(), QStringLiteral("passed"));
        // The report keeps an entry for the left-out track at index 3, with its source id and -1
        // as output id.
        const QJsonObject vobsub = report.value("tracks").toArray().at(3).toObject();
        QCOMPARE(vobsub.value("source_id").toInt(), 3);
        QCOMPARE(vobsub.value("dropped").toBool(), true);
        QCOMPARE(vobsub.value("output_id").toInt(), -1);
    }

    // SIGINT while the MP4 is written (strace holds its rename at the end): nothing is left.
    void abortWhileWritingTheMp4()
    {
        // strace holds the final step; without it the test is skipped.
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty())
            QSKIP("needs strace");
        QTemporaryDir work;
        QTemporaryDir temp;
        const QString output = work.filePath("out.mp4");
        QProcess process;
        process.setProcessEnvironment(ClipwrightProcess::headless());
        // strace follows children (-f) and delays entry to every rename and link call by 4000000
        // µs, which is 4 s, so the written part file waits long enough to be found and for the
        // signal to land.
        process.start(strace,
                      {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2,link,linkat",
                       "-e", "inject=rename,renameat,renameat2,link,linkat:delay_enter=4000000",
                       QDir::current().absoluteFilePath("bin/clipwright"), m_source, "--cut", "10-65",
                       "--output", output, "--temp", temp.path()});
        QVERIFY(process.waitForStarted());
        // The writer's hidden file in the job's folder, waiting for its rename.
        const auto writing = [&temp] {
            for (const QString &folder : entries(temp.path())) {
                if (!QDir(temp.filePath(folder)).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty())
                    return true;
            }
            return false;
        };
        // Waits up to 180 s; the process ending early also ends the wait, and the next check then
        // shows its standard error.
        QVERIFY(
            QTest::qWaitFor([&] { return writing() || process.state() == QProcess::NotRunning; }, 180000));
        QVERIFY2(process.state() == QProcess::Running,
                 process.readAllStandardError().right(2000).constData());
        QString child;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The children file of strace's main thread lists the traced program's pid; it is
                // read until it is not empty, for up to 5 s.
                QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId()));
                child = children.open(QIODevice::ReadOnly) ? QString::fromLatin1(children.readAll()).trimmed()
                                                           : QString();
                return !child.isEmpty();
            },
            5000));
        // The signal goes to the program itself, the first listed pid, not to strace.
        QVERIFY(::kill(child.section(QLatin1Char(' '), 0, 0).toInt(), SIGINT) == 0);
        QVERIFY(process.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        // The program reported the MP4 writing step, so the signal came during it.
        QVERIFY2(out.contains("Writing the cut as MP4"), qPrintable(out.right(2000)));
        // 130 is 128 plus SIGINT's number 2.
        QCOMPARE(process.exitCode(), 130);
        // No output, no part file and no job folder remain.
        QCOMPARE(entries(work.path()), QStringList());
        QCOMPARE(entries(temp.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestMp4Output)
#include "tst_mp4_output.moc"
