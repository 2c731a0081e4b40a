/*
 * Runs the built clipwright program end to end, headless and with the real tools, on generated
 * sources, and judges each result against what it was given. initTestCase makes one 320x240
 * Matroska source of 100 frames with key frames every 25 and records its frame MD5s and raw
 * frames. Most tests compare the output against these: bit-identical where a whole group lies
 * inside a cut, at least 40 dB PSNR elsewhere, with audio as long as the video. Further tests
 * build their own sources for subtitles, chapters, tags, other containers and refused formats,
 * expect exit 3 with one line for refusals and exit 1 for failed jobs, and read the JSON report.
 * Scripted tools from ToolFolder, prlimit, strace and signals provoke missing, hanging and slow
 * tools, memory limits, aborts, replaced sources and killed jobs, and those tests check what is
 * left behind.
 */
#include "clipwright_process.h"
#include "test_media.h"
#include "tool_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <utility>

using Cuts = QList<QPair<int, int>>;
// Cuts are half-open frame ranges [first, second): 10-60 keeps frames 10 to 59. The macro lets
// QTest carry the list as a data column.
Q_DECLARE_METATYPE(Cuts)

// Whole jobs from the command line on generated sources, with the real tools and no display.
class TestUnattendedCut : public QObject
{
    Q_OBJECT

private:
    using Result = ClipwrightProcess::Result;

    // 100 frames at 25 fps (the durations below divide by 25) with a group of 25, so key frames
    // fall at 0, 25, 50 and 75.
    static constexpr int Width = 320;
    static constexpr int Height = 240;
    static constexpr int Frames = 100;
    static constexpr int Gop = 25;

    // Holds the shared source for the whole run; m_sourceMd5s and m_sourceFrames are indexed by
    // source frame number.
    QTemporaryDir m_dir;
    QString m_source;
    QStringList m_sourceMd5s;
    QList<QByteArray> m_sourceFrames;

    // The shown time of every decoded video frame in seconds, as ffprobe reads them.
    static QList<double> frameTimes(const QString &path)
    {
        QByteArray out;
        // Decoded frames are listed, one line each, in the order the decoder returns them, which
        // is presentation order.
        TestMedia::run(QStringLiteral("ffprobe"),
                       {"-v", "error", "-select_streams", "v:0", "-show_entries",
                        "frame=best_effort_timestamp_time", "-of", "csv=p=0", path},
                       &out);
        QList<double> times;
        // A frame with side data ends its line with a comma and adds an empty line.
        for (const QByteArray &line : out.split('\n')) {
            const QByteArray time = line.split(',').first().trimmed();
            // Blank lines, such as the trailing one, are skipped.
            if (!time.isEmpty())
                times << time.toDouble();
        }
        return times;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("source.mkv"));
        TestMedia::SourceOptions options;
        options.width = Width;
        options.height = Height;
        options.frames = Frames;
        options.gop = Gop;
        options.sceneCut = false;
        QVERIFY(TestMedia::makeSource(m_source, options));
        // The copy checks below rely on key frames exactly at 0, 25, 50 and 75.
        QCOMPARE(TestMedia::keyFrames(m_source), (QList<int>{0, 25, 50, 75}));
        m_sourceMd5s = TestMedia::frameMd5s(m_source);
        m_sourceFrames = TestMedia::rawFrames(m_source);
        // One MD5 and one raw frame per source frame, or the indexing by frame number would be
        // off.
        QCOMPARE(m_sourceMd5s.size(), Frames);
        QCOMPARE(m_sourceFrames.size(), Frames);
    }

    void cutsFrameExactly_data()
    {
        QTest::addColumn<Cuts>("cuts");
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<bool>("ownTempFolder");
        // Frame 10 lies inside group 0-24 and frame 60 inside group 50-74, so both edges are
        // re-encoded and only group 25-49 is copied whole.
        QTest::newRow("one cut, both edges inside a GOP") << Cuts{{10, 60}} << false << false;
        // Cuts 5-30 and 52-90: no group lies wholly inside either, so the check below treats none
        // of their frames as copied and judges changed ones by PSNR.
        QTest::newRow("two cuts from a .cut file, own temp folder")
            << Cuts{{5, 30}, {52, 90}} << true << true;
        // Starts on key frame 25 and runs to the end: groups 25, 50 and 75 lie wholly inside, so
        // all 75 frames must be bit-identical.
        QTest::newRow("cut on key frames to the end") << Cuts{{25, 100}} << false << false;
        // A lone copied key frame: a raw stream of one picture that mkvmerge must still read.
        QTest::newRow("one frame on a key frame") << Cuts{{25, 26}} << false << false;
        // Touching cuts are joined; a gap of one frame is a cut of that frame.
        QTest::newRow("touching cuts, one frame apart")
            << Cuts{{10, 20}, {20, 30}, {31, 40}} << false << false;
    }

    void cutsFrameExactly()
    {
        QFETCH(Cuts, cuts);
        QFETCH(bool, fromFile);
        QFETCH(bool, ownTempFolder);
        QTemporaryDir work;
        QTemporaryDir temp;
        QVERIFY(work.isValid() && temp.isValid());
        const QString output = work.filePath(QStringLiteral("out.mkv"));

        QStringList arguments{m_source, QStringLiteral("--output"), output};
        QStringList lines;
        for (const auto &cut : qAsConst(cuts)) {
            // Each cut becomes a line of the cut file, with numbers padded to three digits: {5,
            // 30} gives "005#030".
            lines << QStringLiteral("%1#%2")
                         .arg(cut.first, 3, 10, QLatin1Char('0'))
                         .arg(cut.second, 3, 10, QLatin1Char('0'));
            // On the command line the same cut is "5-30"; with fromFile only the file carries the
            // cuts.
            if (!fromFile)
                arguments << QStringLiteral("--cut")
                          << QStringLiteral("%1-%2").arg(cut.first).arg(cut.second);
        }
        if (fromFile) {
            // As the viewer saves it: padded numbers, no line feed after the last line.
            const QString cutFile = work.filePath(QStringLiteral("list.cut"));
            QFile file(cutFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(lines.join(QLatin1Char('\n')).toUtf8());
            file.close();
            arguments << QStringLiteral("--cuts") << cutFile;
        }
        // Without --temp the job uses its default folder and temp must stay empty anyway; with it,
        // the empty temp shows the job's folder was removed.
        if (ownTempFolder)
            arguments << QStringLiteral("--temp") << temp.path();

        const Result result = ClipwrightProcess::run(arguments);
        // Exit 0 and the finishing line naming the output.
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        QVERIFY2(result.err.contains(QStringLiteral("Finished!: %1 was written.").arg(output)),
                 qPrintable(ClipwrightProcess::report(result)));

        // Frame-exact: the kept frames, in order, nothing more.
        QList<int> kept;
        // Kept frames in output order; for the touching row {10,20}, {20,30}, {31,40} this is 10
        // to 29 and 31 to 39, 29 frames, with frame 30 gone.
        for (const auto &cut : qAsConst(cuts)) {
            for (int frame = cut.first; frame < cut.second; ++frame)
                kept << frame;
        }
        const QStringList md5s = TestMedia::frameMd5s(output);
        // Exactly as many frames as were kept, so a frame added or lost at a join fails here.
        QCOMPARE(md5s.size(), kept.size());
        QCOMPARE(TestMedia::decodeErrors(output), QString());
        const QList<QByteArray> frames = TestMedia::rawFrames(output);
        QCOMPARE(frames.size(), kept.size());
        for (int i = 0; i < kept.size(); ++i) {
            const int frame = kept.at(i);
            // A frame identical to its source frame passes, whatever group it is in.
            if (md5s.at(i) == m_sourceMd5s.at(frame))
                continue;
            // Only the re-encoded edges may differ: frames of a GOP that lies wholly inside a cut are copied.
            const int gopStart = frame / Gop * Gop;
            bool copiedGop = false;
            // A group counts as copied only when one cut covers it from its key frame to its end,
            // capped at Frames. For cut 25-100 and frame 80, group 75-99 fits, so a changed frame
            // there fails; for cut 5-30, group 25-49 does not fit.
            for (const auto &cut : qAsConst(cuts))
                copiedGop =
                    copiedGop || (cut.first <= gopStart && std::min(gopStart + Gop, Frames) <= cut.second);
            QVERIFY2(!copiedGop, qPrintable(QStringLiteral("copied frame %1 differs").arg(frame)));
            const double quality = TestMedia::psnr(frames.at(i), m_sourceFrames.at(frame));
            // Re-encoded frames must reach 40 dB PSNR against their source frame.
            QVERIFY2(quality >= 40, qPrintable(QStringLiteral("frame %1: %2 dB").arg(frame).arg(quality)));
        }

        // Audio stays with the video.
        const double video = TestMedia::streamDuration(output, QStringLiteral("v"));
        const double audio = TestMedia::streamDuration(output, QStringLiteral("a"));
        QVERIFY2(std::abs(video - kept.size() / 25.0) < 0.05, qPrintable(QString::number(video)));
        QVERIFY2(std::abs(audio - video) < 0.1,
                 qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(audio).arg(video)));

        // Nothing intermediate left behind.
        const QStringList expected = fromFile
                                         ? QStringList{QStringLiteral("out.mkv"), QStringLiteral("list.cut")}
                                         : QStringList{QStringLiteral("out.mkv")};
        // Both lists are sorted so that only the names, not their order, are compared; the cut
        // file written by the test is the only other file allowed.
        QStringList workFiles = QDir(work.path()).entryList(QDir::Files);
        workFiles.sort();
        QStringList sortedExpected = expected;
        sortedExpected.sort();
        QCOMPARE(workFiles, sortedExpected);
        // Hidden entries count too, so a leftover job folder or part file fails.
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Many short cues (SRT and ASS, 0.1 s to 0.4 s, some across the cuts) and chapters (one in removed
    // time that reaches into kept time, one wholly removed): every cue over the kept time is in the output,
    // clipped to it, and every chapter at its source time less the removed time, as ffprobe reads them.
    void keepsShortCuesAndChapters()
    {
        QTemporaryDir work;
        // Cue i starts at 0.1 + 0.13 i s and lasts the length at index i mod 7: cue 8 starts at
        // 1.14 s and lasts 0.25 s, to 1.39 s.
        const QList<double> lengths{0.1, 0.25, 0.4, 0.15, 0.3, 0.2, 0.35};
        QList<TestMedia::SubtitleCue> cues;
        for (int i = 0; i < 30; ++i) {
            const double start = 0.1 + i * 0.13;
            cues << TestMedia::SubtitleCue{start, start + lengths.at(i % lengths.size()),
                                           QStringLiteral("cue %1").arg(i)};
        }
        // A smaller source with the same 100 frames and groups of 25.
        TestMedia::SourceOptions options;
        options.width = 160;
        options.height = 120;
        options.frames = Frames;
        options.gop = Gop;
        options.sceneCut = false;
        const QString video = work.filePath(QStringLiteral("video.mkv"));
        QVERIFY(TestMedia::makeSource(video, options));

        // Kept frames 8..47, 55..70 and 80..96; the times from the source's own frames.
        const Cuts cuts{{8, 47}, {55, 70}, {80, 96}};
        // Packet times sorted into presentation order, one per frame, give the source time of each
        // frame number; the time at a cut's end is that of its first removed frame.
        QByteArray packets;
        QVERIFY(TestMedia::run("ffprobe",
                               {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                                "-of", "csv=p=0", video},
                               &packets));
        QList<double> times;
        for (const QByteArray &line : packets.trimmed().split('\n'))
            times << line.trimmed().toDouble();
        std::sort(times.begin(), times.end());
        QCOMPARE(times.size(), Frames);
        // One cue keeps 20 ms before the first gap: less than a frame, it goes.
        cues << TestMedia::SubtitleCue{times.at(47) - 0.02, times.at(47) + 0.2, QStringLiteral("clipped")};
        // Puts the added cue among the others by start time before both files are written.
        std::stable_sort(cues.begin(), cues.end(),
                         [](const TestMedia::SubtitleCue &a, const TestMedia::SubtitleCue &b) {
                             return a.start < b.start;
                         });
        const QString srt = work.filePath(QStringLiteral("cues.srt"));
        const QString ass = work.filePath(QStringLiteral("cues.ass"));
        QVERIFY(TestMedia::writeSubtitleFile(srt, cues));
        QVERIFY(TestMedia::writeSubtitleFile(ass, cues));
        // "gone" lies in the first gap; "reaches" starts there too, but reaches into the second kept range.
        const auto ns = [](double seconds) { return qRound64(seconds * 1e6) * 1000; };
        // Frames 49 and 53 both lie in the gap after the first kept range, which ends with frame
        // 46; "A" at 1.0 s and "B" at 3.5 s lie inside kept ranges.
        const QList<TestMedia::Chapter> chapters{{"Intro", 0},
                                                 {"A", 1000000000},
                                                 {"gone", ns(times.at(49))},
                                                 {"reaches", ns(times.at(53))},
                                                 {"B", 3500000000}};
        const QString xml = work.filePath(QStringLiteral("chapters.xml"));
        QVERIFY(TestMedia::writeChapterFile(xml, chapters));
        const QString source = work.filePath(QStringLiteral("source.mkv"));
        // The merged source holds the video, then the SRT as German subtitles and the ASS as
        // English ones: subtitle tracks 0 and 1 below.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {"-q", "-o", source, "--chapters", xml, video, "--language", "0:de", srt,
                                "--language", "0:en", ass}));
        // A kept range in source seconds, from start to end (the end being the first removed
        // frame's time), and where it starts on the output's timeline.
        struct Span
        {
            double start, end, output;
        };
        QList<Span> spans;
        double output = 0;
        // If frames sat at 0.04 s steps from 0, the spans would be 0.32-1.88 at 0, 2.2-2.8 at 1.56
        // and 3.2-3.84 at 2.16.
        for (const auto &cut : cuts) {
            spans << Span{times.at(cut.first), times.at(cut.second), output};
            output += times.at(cut.second) - times.at(cut.first);
        }

        const QString out = work.filePath(QStringLiteral("out.mkv"));
        const QString reportFile = work.filePath(QStringLiteral("report.json"));
        QStringList arguments{source, QStringLiteral("--output"), out, QStringLiteral("--report"),
                              reportFile};
        for (const auto &cut : cuts)
            arguments << QStringLiteral("--cut") << QStringLiteral("%1-%2").arg(cut.first).arg(cut.second);
        const Result result = ClipwrightProcess::run(arguments);
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));

        QList<TestMedia::SubtitleCue> expected;
        int shortCues = 0;
        // Each cue is cut to every span it meets: its output start comes from the first span it
        // overlaps and its end from the last, so a cue across a gap becomes one cue with the
        // removed time taken out.
        for (const TestMedia::SubtitleCue &cue : cues) {
            double start = -1;
            double end = -1;
            for (const Span &span : spans) {
                const double from = qMax(cue.start, span.start);
                const double to = qMin(cue.end, span.end);
                // No overlap with this span, or only touching it.
                if (to <= from)
                    continue;
                if (start < 0)
                    start = from - span.start + span.output;
                end = to - span.start + span.output;
            }
            // A cue outside every span is not expected in the output.
            if (start < 0)
                continue;
            // Less than a frame of kept time: the cue goes (no cue lies near that bound).
            QVERIFY2(std::abs(end - start - 0.04) > 0.01, qPrintable(cue.text));
            // Under 40 ms, one frame at 25 fps: the "clipped" cue keeps 20 ms of the first range
            // and is counted as short instead of expected.
            if (end - start < 0.04)
                ++shortCues;
            else
                expected << TestMedia::SubtitleCue{start, end, cue.text};
        }
        // Sorted by output start, the order in which the tracks read back are compared index by
        // index.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const TestMedia::SubtitleCue &a, const TestMedia::SubtitleCue &b) {
                             return a.start < b.start;
                         });
        // At least 20 kept cues and at least one short one, so both outcomes are exercised.
        QVERIFY2(expected.size() >= 20 && shortCues > 0,
                 qPrintable(QStringLiteral("%1 cues, %2 short").arg(expected.size()).arg(shortCues)));
        for (int track = 0; track < 2; ++track) {
            const QList<TestMedia::SubtitleCue> got = TestMedia::subtitleCues(out, track);
            QCOMPARE(got.size(), expected.size());
            // ASS keeps centiseconds.
            const double tolerance = track == 0 ? 0.0015 : 0.0065;
            // The 6.5 ms for ASS is the 5 ms of rounding to centiseconds plus the 1.5 ms allowed
            // for SRT.
            for (int i = 0; i < got.size(); ++i) {
                QVERIFY2(got.at(i).text.contains(expected.at(i).text) &&
                             std::abs(got.at(i).start - expected.at(i).start) <= tolerance &&
                             std::abs(got.at(i).end - expected.at(i).end) <= tolerance,
                         qPrintable(QStringLiteral("track %1: %2 at %3-%4, %5 at %6-%7 expected")
                                        .arg(track)
                                        .arg(got.at(i).text)
                                        .arg(got.at(i).start)
                                        .arg(got.at(i).end)
                                        .arg(expected.at(i).text)
                                        .arg(expected.at(i).start)
                                        .arg(expected.at(i).end)));
            }
        }

        // "gone" is dropped, "reaches" starts with the second kept range; the others keep their place
        // against the frames, exactly.
        const QList<TestMedia::Chapter> got = TestMedia::chapters(out);
        // Maps a source time to output nanoseconds: the first span ending after it decides, and a
        // time in a gap or before the first span moves to that span's start, so "reaches" at frame
        // 53 lands where the second range begins. A time past every span gives -1.
        const auto at = [&spans](double seconds) {
            for (const Span &span : spans) {
                if (seconds < span.end)
                    return qRound64((qMax(seconds, span.start) - span.start + span.output) * 1e6) * 1000;
            }
            return qint64(-1);
        };
        // Four chapters: "gone", wholly in removed time, is absent, and "Intro" at 0 maps to the
        // output's start.
        const QList<QPair<QString, qint64>> wanted{
            {"Intro", 0}, {"A", at(1.0)}, {"reaches", at(times.at(53))}, {"B", at(3.5)}};
        QCOMPARE(got.size(), wanted.size());
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got.at(i).title, wanted.at(i).first);
            QCOMPARE(got.at(i).startNs, wanted.at(i).second);
        }

        QFile file(reportFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonObject chapterReport = report.value("chapters").toObject();
        // The report counts the same four chapters as expected and as found.
        QCOMPARE(chapterReport.value("expected").toInt(), 4);
        QCOMPARE(chapterReport.value("found").toInt(), 4);
        int subtitleTracks = 0;
        // Each subtitle track in the report must count the expected cues and as many short ones as
        // were dropped, and must pass; there must be exactly two such tracks.
        for (const QJsonValue &value : report.value("tracks").toArray()) {
            const QJsonObject track = value.toObject();
            if (track.value("type").toString() != QLatin1String("subtitles"))
                continue;
            ++subtitleTracks;
            QCOMPARE(track.value("cues").toInt(), expected.size());
            QCOMPARE(track.value("expected_cues").toInt(), expected.size());
            QCOMPARE(track.value("short_cues").toInt(), shortCues);
            QVERIFY(track.value("passed").toBool());
        }
        QCOMPARE(subtitleTracks, 2);
    }

    // The options reach the job: kept files in the job's own folder, the chosen scan order.
    void keepsIntermediateFilesAndScanOrder()
    {
        QTemporaryDir work;
        QTemporaryDir temp;
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        // --keep-intermediate keeps the job's folder after the job; --scan-order bff asks for
        // bottom field first.
        const Result result = ClipwrightProcess::run(
            {m_source, QStringLiteral("--cut"), QStringLiteral("10-60"), QStringLiteral("--output"), output,
             QStringLiteral("--temp"), temp.path(), QStringLiteral("--keep-intermediate"),
             QStringLiteral("--scan-order"), QStringLiteral("bff")});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        // Cut 10-60 gives 50 frames.
        QCOMPARE(TestMedia::frameCount(output), 50);
        QVERIFY2(result.out.contains(QLatin1String("changed video scan order to: bff")),
                 qPrintable(result.out));
        // Exactly one folder, the job's, remains in the temp folder.
        const QStringList folders = QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        const QDir jobFolder(QDir(temp.path()).filePath(folders.first()));
        // The kept folder is not readable by group or others.
        QCOMPARE(QFileInfo(jobFolder.path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        // Standard output names the kept folder's path.
        QVERIFY2(result.out.contains(jobFolder.path()), qPrintable(result.out));
        const QStringList kept = jobFolder.entryList(QDir::Files);
        // Among the kept files are the .264 streams and the .avs scripts that served the
        // re-encoded edges.
        QVERIFY2(!kept.filter(QStringLiteral(".264")).isEmpty(), qPrintable(kept.join(QLatin1Char(' '))));
        const QStringList scripts = kept.filter(QStringLiteral(".avs"));
        QVERIFY2(!scripts.isEmpty(), qPrintable(kept.join(QLatin1Char(' '))));
        // The re-encoded edges are served in the chosen field order.
        for (const QString &script : scripts) {
            QFile file(jobFolder.filePath(script));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll().contains("AssumeBFF()"), qPrintable(script));
        }
    }

    // A cut the viewer of this video would refuse stops the job before anything is cut.
    void refusesCutBeyondTheVideo()
    {
        QTemporaryDir work;
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        // Cut 80-101 ends past the 100 frames; since ends are exclusive, 100 is the last allowed
        // end.
        const Result result = ClipwrightProcess::run(
            {m_source, QStringLiteral("--cut"), QStringLiteral("10-60"), QStringLiteral("--cut"),
             QStringLiteral("80-101"), QStringLiteral("--output"), output});
        // Exit 3 and a message naming the bad cut and the frame count; the valid first cut is not
        // carried out either, so no file appears.
        QVERIFY2(result.exitCode == 3, qPrintable(ClipwrightProcess::report(result)));
        QVERIFY2(result.err.contains(QLatin1String("80-101")), qPrintable(result.err));
        QVERIFY2(result.err.contains(QStringLiteral("which has %1 frames").arg(Frames)),
                 qPrintable(result.err));
        QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList());
    }

    // MP4 and MOV, told by content (a ".mkv" that is MP4 too), cut through a working copy and judged
    // against the original as ffmpeg decodes it: copied frames bit-identical, edges close, every frame at
    // its original time less the removed time, audio as long as the video.
    void cutsOtherContainers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("muxing");
        QTest::newRow("MP4 with B-frames and AAC") << "source.mp4" << QStringList{"-f", "mp4"};
        QTest::newRow("MOV") << "source.mov" << QStringList{"-f", "mov"};
        QTest::newRow("fragmented MP4")
            << "source.mp4" << QStringList{"-f", "mp4", "-movflags", "frag_keyframe+empty_moov"};
        QTest::newRow("MP4 named .mkv") << "source.mkv" << QStringList{"-f", "mp4"};
    }

    void cutsOtherContainers()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, muxing);
        QTemporaryDir work;
        QTemporaryDir temp;
        QVERIFY(work.isValid() && temp.isValid());
        const QString source = work.filePath(name);
        // The shared source is copied stream for stream into MP4, MOV or fragmented MP4 under the
        // row's name, so the fourth row has MP4 content behind a .mkv name.
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               QStringList{"-v", "error", "-i", m_source, "-c", "copy"} + muxing +
                                   QStringList{source}));
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        const QString reportFile = temp.filePath(QStringLiteral("report.json"));
        const Cuts cuts{{10, 40}, {52, 90}};
        const Result result = ClipwrightProcess::run({source, "--cut", "10-40", "--cut", "52-90", "--output",
                                                      output, "--report", reportFile, "--temp", temp.path()});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));

        // The reference is the copy itself as ffmpeg decodes it, not the Matroska source.
        const QStringList originalMd5s = TestMedia::frameMd5s(source);
        const QList<QByteArray> originalFrames = TestMedia::rawFrames(source);
        const QList<double> originalTimes = frameTimes(source);
        QCOMPARE(originalMd5s.size(), Frames);
        QCOMPARE(originalTimes.size(), Frames);
        QList<int> kept;
        QList<double> expectedTimes; // the original's time less the time removed before it
        // removed starts at the first frame's time so that expected times count from 0, and each
        // cut adds the gap before it. At 0.04 s steps: 0.4 s before frame 10, then 0.48 s more
        // between frames 40 and 52, so frame 52 (2.08 s) is expected at 1.2 s.
        double removed = originalTimes.first();
        int previousEnd = 0;
        for (const auto &cut : cuts) {
            removed += originalTimes.at(cut.first) - originalTimes.at(previousEnd);
            for (int frame = cut.first; frame < cut.second; ++frame) {
                kept << frame;
                expectedTimes << originalTimes.at(frame) - removed;
            }
            previousEnd = cut.second;
        }
        const QStringList md5s = TestMedia::frameMd5s(output);
        const QList<QByteArray> frames = TestMedia::rawFrames(output);
        const QList<double> times = frameTimes(output);
        QCOMPARE(md5s.size(), kept.size());
        QCOMPARE(frames.size(), kept.size());
        QCOMPARE(times.size(), kept.size());
        QCOMPARE(TestMedia::decodeErrors(output), QString());
        int copied = 0;
        for (int i = 0; i < kept.size(); ++i) {
            const int frame = kept.at(i);
            // Output times are taken from the output's own first frame, within 1.5 ms.
            QVERIFY2(std::abs(times.at(i) - times.first() - expectedTimes.at(i)) < 0.0015,
                     qPrintable(QStringLiteral("frame %1 at %2 s, expected %3 s")
                                    .arg(frame)
                                    .arg(times.at(i) - times.first())
                                    .arg(expectedTimes.at(i))));
            // Bit-identical frames are counted as copied; the others must reach 40 dB.
            if (md5s.at(i) == originalMd5s.at(frame)) {
                ++copied;
                continue;
            }
            const double quality = TestMedia::psnr(frames.at(i), originalFrames.at(frame));
            QVERIFY2(quality >= 40, qPrintable(QStringLiteral("frame %1: %2 dB").arg(frame).arg(quality)));
        }
        // Every group is cut inside: the heads before the ends are copied, and what the report calls copied
        // is bit-identical to the original.
        const QJsonObject report = QJsonDocument::fromJson(TestMedia::fileBytes(reportFile)).object();
        QCOMPARE(report.value(QStringLiteral("verdict")).toString(), QStringLiteral("passed"));
        // At least 15 copied frames, and the frames the report calls copied may not outnumber the
        // bit-identical ones; the >= allows more identical frames than reported.
        const int reportedCopies = report.value(QStringLiteral("copied_frames")).toInt();
        QVERIFY2(
            reportedCopies >= 15 && copied >= reportedCopies,
            qPrintable(QStringLiteral("%1 identical, %2 reported copied").arg(copied).arg(reportedCopies)));
        const double video = TestMedia::streamDuration(output, QStringLiteral("v"));
        const double audio = TestMedia::streamDuration(output, QStringLiteral("a"));
        QVERIFY2(std::abs(video - kept.size() / 25.0) < 0.05, qPrintable(QString::number(video)));
        QVERIFY2(std::abs(audio - video) < 0.1,
                 qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(audio).arg(video)));
        // The working copy went with the job's folder.
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("report.json")});
        QStringList workFiles = QDir(work.path()).entryList(QDir::Files);
        workFiles.sort();
        // The work folder holds just the source copy and the output.
        QStringList expected{name, QStringLiteral("out.mkv")};
        expected.removeDuplicates();
        expected.sort();
        QCOMPARE(workFiles, expected);
    }

    // Containers, and MP4s, the job cannot cut right: exit 3 with one line naming what was found, before
    // any work (the name never decides).
    void refusesContainer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("making"); // ffmpeg arguments after the input; none: a text file
        QTest::addColumn<QString>("reason");
        // A text file: the .mkv name alone does not make it a container.
        QTest::newRow("text named .mkv")
            << "text.mkv" << QStringList()
            << "is no container recognised; only Matroska, WebM, MP4 and MOV files can be cut.";
        QTest::newRow("MPEG-TS") << "source.ts" << QStringList{"-c", "copy", "-f", "mpegts"}
                                 << "is an MPEG transport stream, which cannot be cut yet.";
        // Transport stream content behind an .mp4 name, refused by its content.
        QTest::newRow("MPEG-TS named .mp4") << "source.mp4" << QStringList{"-c", "copy", "-f", "mpegts"}
                                            << "is an MPEG transport stream, which cannot be cut yet.";
        // Its copy would lose the pictures before the edit and the frames that refer to them.
        QTest::newRow("MP4 edit list starting inside a group")
            << "late.mp4" << QStringList{"-ss", "1.1", "-c", "copy", "-f", "mp4"} << "has an edit list";
        // The rotate metadata gives the copy a display matrix that turns it by 90 degrees.
        QTest::newRow("rotated MOV") << "rotated.mov"
                                     << QStringList{"-c", "copy", "-metadata:s:v:0", "rotate=90", "-f", "mov"}
                                     << "is shown rotated (its display matrix turns it by 90 degrees)";
        // mkvmerge does not read mov_text: its copy would lose the track without a word. "SRT" stands for a
        // subtitle file the row gets.
        QTest::newRow("MP4 with mov_text subtitles")
            << "subtitled.mp4" << QStringList{"-i", "SRT",  "-map", "0",        "-map", "1",
                                              "-c", "copy", "-c:s", "mov_text", "-f",   "mp4"}
            << "has 1 subtitles tracks (mov_text), of which its Matroska copy keeps 0";
    }

    void refusesContainer()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, making);
        QFETCH(QString, reason);
        QTemporaryDir work;
        QTemporaryDir temp;
        const QString source = work.filePath(name);
        // No making arguments: the source is a plain text file.
        if (making.isEmpty()) {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("This is no Matroska file.\n");
        } else {
            // "-ss" goes before the input, an MP4: a stream copy that starts inside a group gets an edit
            // list whose pictures before the start FFmpeg marks to be left out.
            QTemporaryDir between;
            // For the edit-list row the source is first copied to a plain MP4, which then becomes
            // the input.
            QString input = m_source;
            QStringList arguments{"-v", "error"};
            if (making.first() == QLatin1String("-ss")) {
                input = between.filePath(QStringLiteral("plain.mp4"));
                QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                                       {"-v", "error", "-i", m_source, "-c", "copy", input}));
                // Moves "-ss" and "1.1" from the row's list to before -i, leaving the rest for
                // after the input.
                arguments << making.takeFirst() << making.takeFirst();
            }
            // The "SRT" entry becomes the path of a one-cue subtitle file written beside the plain
            // MP4.
            if (const int srt = making.indexOf(QStringLiteral("SRT")); srt >= 0) {
                making[srt] = between.filePath(QStringLiteral("cues.srt"));
                QVERIFY(TestMedia::writeSubtitleFile(making.at(srt), {{0.5, 1.5, QStringLiteral("Hello")}}));
            }
            // ffmpeg gets -v error, any -ss, the input, then the row's arguments, with the source
            // path last.
            QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                                   arguments + QStringList{"-i", input} + making + QStringList{source}));
        }
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        const Result result = ClipwrightProcess::run({source, QStringLiteral("--cut"),
                                                      QStringLiteral("10-20"), QStringLiteral("--output"),
                                                      output, QStringLiteral("--temp"), temp.path()});
        // Exit 3, and exactly one non-empty line on standard error naming both the source and the
        // reason.
        QVERIFY2(result.exitCode == 3, qPrintable(ClipwrightProcess::report(result)));
        const QStringList lines = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1 && lines.first().contains(source) && lines.first().contains(reason),
                 qPrintable(result.err));
        // Only what the copy lost is found after it, in the job's folder.
        QVERIFY2(!result.out.contains(QLatin1String("Working copy call")) ||
                     name == QLatin1String("subtitled.mp4"),
                 qPrintable(result.out));
        // Nothing beside the source in its folder, and the temp folder left empty.
        QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList{name});
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Formats the job cannot cut right: exit 3 with one line naming the format on standard error,
    // before any work, and nothing left in the temp folder or beside the output.
    void refusesFormat_data()
    {
        QTest::addColumn<QStringList>("encoder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("4:2:2") << QStringList{"-pix_fmt", "yuv422p"} << "8-bit 4:2:2";
        QTest::newRow("4:4:4") << QStringList{"-pix_fmt", "yuv444p"} << "8-bit 4:4:4";
        QTest::newRow("10-bit 4:2:2") << QStringList{"-pix_fmt", "yuv422p10le"} << "10-bit 4:2:2";
        QTest::newRow("intra refresh")
            << QStringList{"-pix_fmt", "yuv420p", "-x264-params", "intra-refresh=1:keyint=20"}
            << "intra refresh";
    }

    void refusesFormat()
    {
        QFETCH(QStringList, encoder);
        QFETCH(QString, reason);
        QTemporaryDir work;
        QTemporaryDir temp;
        const QString source = work.filePath(QStringLiteral("source.mkv"));
        // Two seconds of a test pattern at 25 fps, 50 frames, encoded with the row's pixel format
        // or x264 parameters; cut 30-45 lies inside it.
        QVERIFY(
            TestMedia::run(QStringLiteral("ffmpeg"),
                           QStringList{"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                                       "-t", "2", "-c:v", "libx264", "-preset", "veryfast"} +
                               encoder + QStringList{source}));
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        const Result result = ClipwrightProcess::run({source, QStringLiteral("--cut"),
                                                      QStringLiteral("30-45"), QStringLiteral("--output"),
                                                      output, QStringLiteral("--temp"), temp.path()});
        QVERIFY2(result.exitCode == 3, qPrintable(ClipwrightProcess::report(result)));
        const QStringList lines = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1 && lines.first().contains(reason), qPrintable(result.err));
        // Standard output mentions no script and no x264, so no edge was prepared or encoded.
        QVERIFY2(!result.out.contains(QLatin1String("avs")) && !result.out.contains(QLatin1String("x264")),
                 qPrintable(result.out));
        // Only the source remains beside the output's path, and the temp folder stays empty.
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("source.mkv")});
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // x264 missing: the job gets as far as the re-encode, then fails and leaves no output.
    void failsWithoutATool()
    {
        QTemporaryDir work;
        QTemporaryDir tools;
        // Only these four tools are linked into a folder that becomes the whole PATH, so x264
        // cannot be found.
        for (const char *tool : {"mkvinfo", "mkvmerge", "mkvextract", "mediainfo"}) {
            const QString path = QStandardPaths::findExecutable(QLatin1String(tool));
            QVERIFY2(!path.isEmpty(), tool);
            QVERIFY(QFile::link(path, tools.filePath(QLatin1String(tool))));
        }
        QProcessEnvironment environment = ClipwrightProcess::headless();
        environment.insert(QStringLiteral("PATH"), tools.path());
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        const Result result = ClipwrightProcess::run(
            {m_source, QStringLiteral("--cut"), QStringLiteral("10-60"), QStringLiteral("--output"), output},
            environment);
        // Exit 1: the job started and failed, unlike the refusals' 3.
        QVERIFY2(result.exitCode == 1, qPrintable(ClipwrightProcess::report(result)));
        QVERIFY2(result.err.contains(QLatin1String("The job failed: x264 was not found")),
                 qPrintable(ClipwrightProcess::report(result)));
        // Standard output records the failed start, standard error the job's reason.
        QVERIFY2(result.out.contains(QLatin1String("x264 could not be started")),
                 qPrintable(ClipwrightProcess::report(result)));
        QVERIFY(!QFileInfo::exists(output));
    }

    // A tool that hangs without a word is ended after the stall limit, and the reason names it.
    void endsAToolThatHangs()
    {
        QTemporaryDir work;
        QTemporaryDir temp;
        // An x264 whose script becomes a 600 s sleep through exec and writes nothing.
        const QString tools = ToolFolder::make(work.filePath(QStringLiteral("tools")), QStringLiteral("x264"),
                                               QStringLiteral("exec /bin/sleep 600"));
        QVERIFY(!tools.isEmpty());
        QProcessEnvironment environment = ClipwrightProcess::headless();
        environment.insert(QStringLiteral("PATH"), tools);
        // Sets the stall limit to 2 s through the environment.
        environment.insert(QStringLiteral("CLIPWRIGHT_TOOL_STALL_SECONDS"), QStringLiteral("2"));
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        QElapsedTimer timer;
        timer.start();
        const Result result = ClipwrightProcess::run({m_source, QStringLiteral("--cut"),
                                                      QStringLiteral("10-60"), QStringLiteral("--output"),
                                                      output, QStringLiteral("--temp"), temp.path()},
                                                     environment);
        QVERIFY2(result.exitCode == 1, qPrintable(ClipwrightProcess::report(result)));
        QVERIFY2(result.err.contains(QLatin1String("The job failed: x264 made no progress for 2 s")),
                 qPrintable(ClipwrightProcess::report(result)));
        // Well under the 600 s sleep: the stall limit, not the tool, ended the job.
        QVERIFY(timer.elapsed() < 120000);
        QVERIFY(!QFileInfo::exists(output));
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Memory runs out under an address-space limit: at every limit the job ends with its output or
    // fails (with "out of memory" at some limit: below what a small job needs, before it starts), and
    // never crashes nor leaves its folder. Where the limit bites first depends on
    // the platform's libraries: the limit rises from where the program cannot load until a job passes.
    void failsCleanlyWithoutMemory()
    {
        QTemporaryDir work;
        QTemporaryDir temp;
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        bool outOfMemory = false;
        bool passed = false;
        // From 200 to 398 MiB in 6 MiB steps, 34 tries at most, stopping at the first job that
        // passes.
        for (int megabytes = 200; megabytes <= 400 && !passed; megabytes += 6) {
            QProcess process;
            process.setProcessEnvironment(ClipwrightProcess::headless());
            // prlimit takes bytes: 200 MiB is 200 << 20, 209715200.
            process.start(QStringLiteral("prlimit"),
                          {QStringLiteral("--as=%1").arg(qint64(megabytes) << 20),
                           QDir::current().absoluteFilePath(QStringLiteral("bin/clipwright")), m_source,
                           QStringLiteral("--cut"), QStringLiteral("10-60"), QStringLiteral("--output"),
                           output, QStringLiteral("--temp"), temp.path()});
            QVERIFY(process.waitForFinished(120000));
            const QByteArray err = process.readAllStandardError();
            const QByteArray context = QByteArray::number(megabytes) + " MiB: " + err.right(400);
            // A normal exit: no run may end by a signal, as a crash would.
            QVERIFY2(process.exitStatus() == QProcess::NormalExit, context.constData());
            // 127: the program's libraries could not be loaded at all.
            QVERIFY2(QList<int>({0, 1, 127}).contains(process.exitCode()), context.constData());
            // A tool started under the same limit may be the one that fails.
            if (process.exitCode() == 1) {
                QVERIFY2(err.contains("The job failed: "), context.constData());
                // Remembers whether any limit produced the out-of-memory message.
                outOfMemory = outOfMemory || err.contains("The job failed: out of memory");
            }
            passed = process.exitCode() == 0;
            // The output exists exactly when the run passed, and the temp folder is empty after
            // every run.
            QCOMPARE(QFileInfo::exists(output), passed);
            QVERIFY2(
                QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty(),
                context.constData());
        }
        // Some limit must let the job pass and some must report out of memory.
        QVERIFY(passed);
        QVERIFY(outOfMemory);
    }

    // A reader of standard output that goes away (clipwright ... | head -1) does not end the job.
    void outlivesAClosedStandardOutput()
    {
        QTemporaryDir work;
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        QProcess shell;
        shell.setProcessEnvironment(ClipwrightProcess::headless());
        // "$0" is the program and "$@" its arguments; head -c 1 reads one byte and exits, closing
        // the pipe, and PIPESTATUS[0] makes the shell exit with the program's code instead of
        // head's.
        shell.start(QStringLiteral("/bin/bash"),
                    {QStringLiteral("-c"),
                     QStringLiteral("\"$0\" \"$@\" | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"),
                     QDir::current().absoluteFilePath(QStringLiteral("bin/clipwright")), m_source,
                     QStringLiteral("--cut"), QStringLiteral("10-60"), QStringLiteral("--output"), output});
        QVERIFY(shell.waitForFinished(600000));
        const QByteArray err = shell.readAllStandardError();
        // The job ends with 0 and "Finished!" although the reader of its standard output left
        // early.
        QVERIFY2(shell.exitCode() == 0, err.constData());
        QVERIFY2(err.contains("Finished!"), err.constData());
        // 50 frames from cut 10-60.
        QCOMPARE(TestMedia::frameCount(output), 50);
    }

    // The source is renamed over while the job runs: the job fails saying so, and nothing is
    // delivered from a mix of two files.
    void failsWhenTheSourceIsReplaced()
    {
        QTemporaryDir work;
        const QString source = work.filePath(QStringLiteral("source.mkv"));
        // Two identical copies: the content stays the same, and only the file behind the name
        // changes.
        QVERIFY(QFile::copy(m_source, source));
        const QString other = work.filePath(QStringLiteral("other.mkv"));
        QVERIFY(QFile::copy(m_source, other));
        QProcess process;
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        // Returns once the job has started its slowed x264, so the rename below falls inside the
        // job.
        QVERIFY(startWithSlowEncoder(
            &process, work.filePath(QStringLiteral("tools")),
            {source, QStringLiteral("--cut"), QStringLiteral("10-60"), QStringLiteral("--output"), output}));
        // rename replaces the name at once, so the source path now refers to the other file.
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(source).constData()) == 0);
        QVERIFY(process.waitForFinished(120000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // Exit 1 with the source-changed reason, and no output.
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(QLatin1String("The job failed: the source changed during the job: ")),
                 qPrintable(err));
        QVERIFY(!QFileInfo::exists(output));
    }

    // The folder of a job killed with SIGKILL is removed by the next job; the folder of a running job,
    // and a folder that is not a job's, are left alone.
    void removesTheFolderOfAKilledJob()
    {
        QTemporaryDir work;
        QTemporaryDir temp;
        QProcess killed;
        QVERIFY(startWithSlowEncoder(&killed, work.filePath(QStringLiteral("tools")),
                                     {m_source, QStringLiteral("--cut"), QStringLiteral("10-60"),
                                      QStringLiteral("--output"), work.filePath(QStringLiteral("killed.mkv")),
                                      QStringLiteral("--temp"), temp.path()}));
        ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
        QVERIFY(killed.waitForFinished(20000));
        const QStringList left = QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // SIGKILL gives the job no chance to clean up, so exactly one job folder stays behind.
        QCOMPARE(left.size(), 1);
        // A running job's folder (ours, this test's process) and a stranger's.
        const QString running = QDir(temp.path()).filePath(QStringLiteral("clipwright-runnin"));
        QVERIFY(QDir().mkpath(running));
        QFile mark(QDir(running).filePath(QStringLiteral(".clipwright-job")));
        QVERIFY(mark.open(QIODevice::WriteOnly));
        QFile stat(QStringLiteral("/proc/self/stat"));
        QVERIFY(stat.open(QIODevice::ReadOnly));
        const QByteArray fields = stat.readAll();
        // The start time is field 22 of /proc/self/stat; counting from after the ')' that ends the
        // command name, which may itself contain spaces, the first field is field 3, so field 22
        // is index 19.
        mark.write(QByteArray::number(QCoreApplication::applicationPid()) + ' ' +
                   fields.mid(fields.lastIndexOf(')') + 2).split(' ').at(19) + '\n');
        mark.close();
        // A folder with the same name prefix but no mark.
        const QString stranger = QDir(temp.path()).filePath(QStringLiteral("clipwright-strang"));
        QVERIFY(QDir().mkpath(stranger));

        const QString output = work.filePath(QStringLiteral("out.mkv"));
        const Result result = ClipwrightProcess::run({m_source, QStringLiteral("--cut"),
                                                      QStringLiteral("10-60"), QStringLiteral("--output"),
                                                      output, QStringLiteral("--temp"), temp.path()});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        // Standard output names the killed job's folder, and only the running job's and the
        // stranger's folders remain.
        QVERIFY2(result.out.contains(QDir(temp.path()).filePath(left.first())), qPrintable(result.out));
        QCOMPARE(QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("clipwright-runnin"), QStringLiteral("clipwright-strang")}));
    }

    // Without the frame server beside the program the edges cannot be encoded.
    void failsWithoutTheFrameServer()
    {
        QTemporaryDir work;
        const QString program = work.filePath(QStringLiteral("clipwright"));
        // Copies the program alone into an empty folder, so nothing it expects beside it is there.
        QVERIFY(QFile::copy(QStringLiteral("bin/clipwright"), program));
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        QProcess process;
        process.setProcessEnvironment(ClipwrightProcess::headless());
        process.start(program, {m_source, QStringLiteral("--cut"), QStringLiteral("10-60"),
                                QStringLiteral("--output"), output});
        QVERIFY(process.waitForFinished(600000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // Exit 1 with a job failure, no output, and nothing but the program in the folder.
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(QLatin1String("The job failed: ")), qPrintable(err));
        QVERIFY(!QFileInfo::exists(output));
        QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList{QStringLiteral("clipwright")});
    }

    // Whole percents on standard error, each once and in order, up to the whole job.
    void reportsProgress()
    {
        QTemporaryDir work;
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        const Result result =
            ClipwrightProcess::run({m_source, QStringLiteral("--cut"), QStringLiteral("10-60"),
                                    QStringLiteral("--output"), output, QStringLiteral("--progress")});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        QList<int> percents;
        for (const QString &line : result.err.split(QLatin1Char('\n'))) {
            // A line "progress 42%" gives 42: mid(9) drops "progress " and chopped(1) drops the
            // percent sign.
            if (line.startsWith(QLatin1String("progress ")))
                percents << line.mid(9).chopped(1).toInt();
        }
        QVERIFY(!percents.isEmpty());
        // Strictly rising values mean each percent appears at most once and in order; the last
        // must be 100.
        for (int i = 1; i < percents.size(); ++i)
            QVERIFY2(percents.at(i) > percents.at(i - 1), qPrintable(result.err));
        QCOMPARE(percents.last(), 100);
        // Information stays on standard output.
        QVERIFY(!result.out.contains(QLatin1String("progress ")));
    }

    // The check's report as JSON: passed for a good cut; failed, with no output, when the edges
    // cannot reach what is asked of them. An earlier report at its name is replaced, whole, with
    // the mode a new file gets; nothing else is left beside it.
    void writesTheReport_data()
    {
        QTest::addColumn<QString>("minPsnr");
        QTest::addColumn<bool>("passed");
        QTest::addColumn<QByteArray>("earlier"); // an earlier report at its name; null for none
        // A 38 dB threshold is met by the re-encoded edges; 99 dB cannot be.
        QTest::newRow("default threshold") << "38" << true << QByteArray();
        QTest::newRow("unreachable threshold") << "99" << false << QByteArray();
        // An earlier report with different content at the same name.
        QTest::newRow("over an earlier report")
            << "38" << true << QByteArray(R"({"verdict": "failed", "reason": "earlier", "joins": []})");
    }
    void writesTheReport()
    {
        QFETCH(QString, minPsnr);
        QFETCH(bool, passed);
        QFETCH(QByteArray, earlier);
        QTemporaryDir work;
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        const QString reportFile = work.filePath(QStringLiteral("report.json"));
        if (!earlier.isNull()) {
            QFile file(reportFile);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
            // The earlier file gets owner-only permissions, 0600, so the mode check below shows
            // whether the report was newly created.
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        const Result result = ClipwrightProcess::run(
            {m_source, QStringLiteral("--cut"), QStringLiteral("10-60"), QStringLiteral("--output"), output,
             QStringLiteral("--report"), reportFile, QStringLiteral("--min-psnr"), minPsnr});
        // A failed check gives exit 1 but still writes a report.
        QCOMPARE(result.exitCode, passed ? 0 : 1);
        QFile file(reportFile);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(ClipwrightProcess::report(result)));
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        // Every key is present whatever the verdict.
        for (const char *key : {"verdict", "reason", "frames", "copied_frames", "reencoded_frames",
                                "lowest_psnr_db", "max_timestamp_error_ms", "joins", "edges", "tracks"})
            QVERIFY2(report.contains(QLatin1String(key)), key);
        QCOMPARE(report.value("verdict").toString(),
                 passed ? QStringLiteral("passed") : QStringLiteral("failed"));
        // Cut 10-60 gives 50 frames.
        QCOMPARE(report.value("frames").toInt(), 50);
        // Frames 10..24 are an edge; 25..49 are a whole group and 50..59 the decodable head of the
        // next one (its pictures up to 59 decode without the later ones): copied.
        QCOMPARE(report.value("copied_frames").toInt(), 35);
        QCOMPARE(report.value("reencoded_frames").toInt(), 15);
        QCOMPARE(QFileInfo::exists(output), passed);
        // Sorted by name, out.mkv comes before report.json; no other file may be there.
        QStringList written{QStringLiteral("report.json")};
        if (passed)
            written.prepend(QStringLiteral("out.mkv"));
        QCOMPARE(
            QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
            written);
        // umask can only be read by setting it, so it is set to 0 and restored at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(reportFile).constData(), &info), 0);
        // A new file's mode is 0666 less the umask, 0644 with umask 022, not the earlier file's
        // 0600.
        QCOMPARE(int(info.st_mode & 07777), int(0666 & ~mask));
        if (passed) {
            // Passing reports meet the threshold and keep timestamps within 1 ms.
            QVERIFY(report.value("lowest_psnr_db").toDouble() >= 38);
            QVERIFY(report.value("max_timestamp_error_ms").toDouble() <= 1);
        } else {
            // A failed report's reason names the PSNR shortfall in dB.
            QVERIFY2(report.value("reason").toString().contains(QLatin1String("dB")),
                     qPrintable(report.value("reason").toString()));
        }
    }

    // Starts clipwright with an x264 that waits 30 s before it runs, and returns once the job has
    // started x264.
    static bool startWithSlowEncoder(QProcess *process, const QString &toolFolder,
                                     const QStringList &arguments)
    {
        // The x264 on PATH sleeps 30 s in the background, waits for it, then runs $REAL with the
        // same arguments.
        const QString tools =
            ToolFolder::make(toolFolder, QStringLiteral("x264"),
                             QStringLiteral("/bin/sleep 30 & wait $!; exec \"$REAL\" \"$@\""));
        if (tools.isEmpty())
            return false;
        QProcessEnvironment environment = ClipwrightProcess::headless();
        environment.insert(QStringLiteral("PATH"), tools);
        process->setProcessEnvironment(environment);
        process->setReadChannel(QProcess::StandardOutput);
        process->start(QDir::current().absoluteFilePath(QStringLiteral("bin/clipwright")), arguments);
        if (!process->waitForStarted())
            return false;
        QByteArray out;
        // Collects standard output for up to 120 s until the job logs its x264 call or exits.
        const bool started = QTest::qWaitFor(
            [&] {
                out += process->readAllStandardOutput();
                return out.contains("x264 call:") || process->state() == QProcess::NotRunning;
            },
            120000);
        // Waits 300 ms more before returning; the caller gets true only while the job still runs.
        QTest::qWait(300);
        return started && process->state() == QProcess::Running;
    }

    // What mkvmerge -J and mkvextract say of a file: the title, then per track "type|codec|name".
    static QStringList identity(const QString &path)
    {
        QByteArray json;
        // mkvmerge -J prints the file's identification as JSON.
        TestMedia::run(QStringLiteral("mkvmerge"), {QStringLiteral("-J"), path}, &json);
        const QJsonObject root = QJsonDocument::fromJson(json).object();
        // The container title comes first, then one line per track in mkvmerge's order.
        QStringList lines{
            root.value("container").toObject().value("properties").toObject().value("title").toString()};
        for (const QJsonValue &value : root.value("tracks").toArray()) {
            const QJsonObject track = value.toObject();
            lines << QStringLiteral("%1|%2|%3")
                         .arg(track.value("type").toString(), track.value("codec").toString(),
                              track.value("properties").toObject().value("track_name").toString());
        }
        return lines;
    }

    // The start times (s) of the packets of the first subtitle stream, as ffprobe reads them.
    static QList<double> subtitleTimes(const QString &path)
    {
        QByteArray csv;
        TestMedia::run(QStringLiteral("ffprobe"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                        QStringLiteral("s:0"), QStringLiteral("-show_entries"),
                        QStringLiteral("packet=pts_time"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                        path},
                       &csv);
        QList<double> times;
        for (const QByteArray &line : csv.split('\n')) {
            // Empty lines are skipped.
            if (!line.trimmed().isEmpty())
                times << line.trimmed().toDouble();
        }
        return times;
    }

    // Title and names with line breaks and other scripts, a large tag on the audio beside a small one on
    // the video, and a VobSub track with pictures across both cuts reach the output whole: judged by
    // mkvmerge, mkvextract and ffprobe.
    void carriesNamesTagsAndBitmapSubtitles()
    {
        QTemporaryDir work;
        const QString vobsub = work.filePath(QStringLiteral("pictures"));
        // Before the output, across the first cut's start, inside it, across the second cut's start,
        // after the output.
        QVERIFY(TestMedia::writeVobSub(
            vobsub, {{0.1, 0.2, {}}, {0.2, 1.0, {}}, {1.1, 1.5, {}}, {2.6, 3.4, {}}, {3.9, 3.95, {}}}));
        const QString videoTags = work.filePath(QStringLiteral("video_tags.xml"));
        const QString audioTags = work.filePath(QStringLiteral("audio_tags.xml"));
        // Writes a Matroska tags XML with one simple tag and no target.
        const auto writeTags = [](const QString &path, const QString &name, const QString &value) {
            QFile file(path);
            const QByteArray xml =
                QStringLiteral("<?xml version=\"1.0\"?>\n<Tags><Tag><Targets/><Simple><Name>%1</Name>"
                               "<String>%2</String></Simple></Tag></Tags>\n")
                    .arg(name, value)
                    .toUtf8();
            return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
        };
        QVERIFY(writeTags(videoTags, QStringLiteral("SMALL"), QStringLiteral("video tag")));
        // A 100 KiB value: 102400 'x' characters.
        const QString bigValue = QString(100 * 1024, QLatin1Char('x'));
        QVERIFY(writeTags(audioTags, QStringLiteral("BIG"), bigValue));
        const QString source = work.filePath(QStringLiteral("named.mkv"));
        // Title and track names with line breaks and non-ASCII text; the tag files attach to video
        // 0 and audio 1, and the VobSub pictures come last as the third track.
        QVERIFY(TestMedia::run(
            QStringLiteral("mkvmerge"),
            {QStringLiteral("-q"), QStringLiteral("-o"), source, QStringLiteral("--title"),
             QStringLiteral("Erste Zeile\nzweite Zeile – Größe"), QStringLiteral("--track-name"),
             QStringLiteral("0:Bild\nzwei"), QStringLiteral("--tags"), QStringLiteral("0:") + videoTags,
             QStringLiteral("--track-name"), QStringLiteral("1:Ton\n音声"), QStringLiteral("--tags"),
             QStringLiteral("1:") + audioTags, m_source, QStringLiteral("--track-name"),
             QStringLiteral("0:Bilder\nzwei"), vobsub + QLatin1String(".idx")}));
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        const QString reportFile = work.filePath(QStringLiteral("report.json"));
        // Cuts 10-60 and 70-95: source 0.4-2.4 s and 2.8-3.8 s after the first frame.
        const Result result = ClipwrightProcess::run({source, QStringLiteral("--cut"),
                                                      QStringLiteral("10-60"), QStringLiteral("--cut"),
                                                      QStringLiteral("70-95"), QStringLiteral("--output"),
                                                      output, QStringLiteral("--report"), reportFile});
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        // Same title, and the same tracks in the same order with the same codecs and names.
        QCOMPARE(identity(output), identity(source));
        QCOMPARE(identity(output).first(), QStringLiteral("Erste Zeile\nzweite Zeile – Größe"));

        QByteArray tags;
        // mkvextract with tags writes the tags XML to standard output.
        QVERIFY(TestMedia::run(QStringLiteral("mkvextract"), {output, QStringLiteral("tags")}, &tags));
        QVERIFY(tags.contains("<Name>SMALL</Name>"));
        QVERIFY(tags.contains("<String>video tag</String>"));
        // The 100 KiB tag arrives whole.
        QVERIFY(tags.contains(QStringLiteral("<String>%1</String>").arg(bigValue).toUtf8()));

        // 25 fps from the first frame's time: frame 10 at 0.4 s after it, 60 at 2.4 s, 70 at 2.8 s.
        QByteArray first;
        // -read_intervals %+#1 reads a single packet, giving the first frame's time.
        QVERIFY(
            TestMedia::run(QStringLiteral("ffprobe"),
                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                            QStringLiteral("v:0"), QStringLiteral("-read_intervals"), QStringLiteral("%+#1"),
                            QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                            QStringLiteral("-of"), QStringLiteral("csv=p=0"), source},
                           &first));
        // At 25 fps, frame 10 is shown 0.4 s after the first frame.
        const double frame10 = first.trimmed().toDouble() + 0.4;
        const QList<double> times = subtitleTimes(output);
        // Three pictures: the one across the first cut's start at 0, the one inside at 1.1 s less
        // frame 10's time, and the one across the second cut's start at 2.0 s, the length of the
        // first kept range. The first and last pictures fall outside.
        const QList<double> expected{0.0, 1.1 - frame10, 2.4 - 0.4};
        QCOMPARE(times.size(), expected.size());
        for (int i = 0; i < times.size(); ++i)
            QVERIFY2(std::abs(times.at(i) - expected.at(i)) < 0.002,
                     qPrintable(QStringLiteral("picture %1 at %2 s, expected %3 s")
                                    .arg(i)
                                    .arg(times.at(i))
                                    .arg(expected.at(i))));
        QVERIFY(TestMedia::decodeErrors(output).isEmpty());
    }

    // A second video track is refused before any work, naming the track; when asked it is left out and
    // the report names it.
    void secondVideoTrack()
    {
        QTemporaryDir work;
        const QString second = work.filePath(QStringLiteral("second.mkv"));
        TestMedia::SourceOptions options;
        options.width = Width;
        options.height = Height;
        // Video only, so the merge adds just one more track.
        options.audio = false;
        QVERIFY(TestMedia::makeSource(second, options));
        const QString source = work.filePath(QStringLiteral("two_videos.mkv"));
        // The merged file holds the shared video and audio as tracks 0 and 1 and the named second
        // video as track 2.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), source, m_source,
                                QStringLiteral("--track-name"), QStringLiteral("0:Zweites Bild"), second}));
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        const QString reportFile = work.filePath(QStringLiteral("report.json"));
        const QStringList arguments{source,
                                    QStringLiteral("--cut"),
                                    QStringLiteral("10-60"),
                                    QStringLiteral("--output"),
                                    output,
                                    QStringLiteral("--report"),
                                    reportFile};
        Result result = ClipwrightProcess::run(arguments);
        // Refused with exit 3, naming track 2 with its type, codec and name; no output.
        QVERIFY2(result.exitCode == 3, qPrintable(ClipwrightProcess::report(result)));
        QVERIFY2(result.err.contains(QLatin1String("track 2 (video, V_MPEG4/ISO/AVC, \"Zweites Bild\")")),
                 qPrintable(result.err));
        QVERIFY(!QFileInfo::exists(output));

        // The same arguments plus --drop-uncuttable.
        result = ClipwrightProcess::run(QStringList(arguments) << QStringLiteral("--drop-uncuttable"));
        QVERIFY2(result.exitCode == 0, qPrintable(ClipwrightProcess::report(result)));
        // One video track remains.
        QCOMPARE(identity(output).filter(QStringLiteral("video|")).size(), 1);
        QFile file(reportFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject report = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(report.value("verdict").toString(), QStringLiteral("passed"));
        bool named = false;
        // The dropped track's entry must be track 2, video, with output id -1.
        for (const QJsonValue &value : report.value("tracks").toArray()) {
            const QJsonObject track = value.toObject();
            if (track.value("dropped").toBool())
                named = track.value("source_id").toInt() == 2 && track.value("output_id").toInt() == -1 &&
                        track.value("type").toString() == QLatin1String("video");
        }
        QVERIFY(named);
    }

    // A signal aborts the job: the tool is stopped, the job's files are gone, no output appears.
    void signalAbortsTheJob_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode");
        // Exit codes are 128 plus the signal number: 2 for SIGINT, 15 for SIGTERM.
        QTest::newRow("SIGINT") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    }
    void signalAbortsTheJob()
    {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        QTemporaryDir work;
        QTemporaryDir temp;
        // x264 takes its time, so that the signal finds it running.
        const QString tools =
            ToolFolder::make(work.filePath(QStringLiteral("tools")), QStringLiteral("x264"),
                             QStringLiteral("/bin/sleep 30 & wait $!; exec \"$REAL\" \"$@\""));
        QVERIFY(!tools.isEmpty());
        QProcessEnvironment environment = ClipwrightProcess::headless();
        environment.insert(QStringLiteral("PATH"), tools);
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QDir::current().absoluteFilePath(QStringLiteral("bin/clipwright")),
                      {m_source, QStringLiteral("--cut"), QStringLiteral("10-60"), QStringLiteral("--output"),
                       output, QStringLiteral("--temp"), temp.path()});
        QVERIFY(process.waitForStarted());
        QByteArray out;
        // Waits until the job logs its x264 call or exits.
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += process.readAllStandardOutput();
                return out.contains("x264 call:") || process.state() == QProcess::NotRunning;
            },
            120000));
        QTest::qWait(300);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(process.waitForFinished(20000));
        // Finished within 15 s, well before the 30 s sleep: the job stopped its tool instead of
        // waiting for it.
        QVERIFY(timer.elapsed() < 15000);
        // A normal exit with the signal's code: the program handled the signal.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY(!QFileInfo::exists(output));
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        // The tool the job ran is gone with it.
        const QString toolPath = tools + QStringLiteral("/x264");
        // No process in /proc may still have the tool's path in its command line.
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (cmdline.open(QIODevice::ReadOnly))
                QVERIFY2(!cmdline.readAll().contains(toolPath.toLocal8Bit()), qPrintable(entry));
        }
    }

    // A signal while the output is copied to another file system: before the output is in place the
    // copy goes and nothing appears (130); once it is in place the job is finished (0, the output
    // whole). strace holds every fsync for 3 s, so that the signal finds the delivery at that step:
    // the copy's own fsync, then the folder's after the rename.
    void signalDuringDeliveryAcrossFileSystems_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("during the copy") << false;
        QTest::newRow("output in place") << true;
    }
    void signalDuringDeliveryAcrossFileSystems()
    {
        QFETCH(bool, inPlace);
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        // The temp folder on /dev/shm must be on another device than the work folder, so that
        // delivering the output is a copy across file systems.
        const QString shm = QStringLiteral("/dev/shm");
        QTemporaryDir work;
        if (strace.isEmpty() || !QFileInfo(shm).isWritable() ||
            QStorageInfo(shm).device() == QStorageInfo(work.path()).device())
            QSKIP("needs strace and a second file system");
        QTemporaryDir temp(shm + QStringLiteral("/clipwright-test-XXXXXX"));
        QVERIFY(temp.isValid());
        const QString output = work.filePath(QStringLiteral("out.mkv"));
        QProcess process;
        process.setProcessEnvironment(ClipwrightProcess::headless());
        // strace delays each fsync call by 3000000 µs, which is 3 s.
        process.start(strace,
                      {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                       QStringLiteral("/dev/null"), QStringLiteral("-e"), QStringLiteral("trace=fsync"),
                       QStringLiteral("-e"), QStringLiteral("inject=fsync:delay_enter=3000000"),
                       QDir::current().absoluteFilePath(QStringLiteral("bin/clipwright")), m_source,
                       QStringLiteral("--cut"), QStringLiteral("10-60"), QStringLiteral("--output"), output,
                       QStringLiteral("--temp"), temp.path()});
        QVERIFY(process.waitForStarted());
        // With inPlace the wait is for out.mkv to appear; otherwise for any file, hidden ones
        // included, in the work folder, which is the copy under way.
        const auto delivering = [&] {
            if (inPlace)
                return QFileInfo::exists(output);
            return !QDir(work.path()).entryList(QDir::Files | QDir::Hidden).isEmpty();
        };
        QVERIFY(
            QTest::qWaitFor([&] { return delivering() || process.state() == QProcess::NotRunning; }, 120000));
        QVERIFY2(process.state() == QProcess::Running,
                 process.readAllStandardError().right(2000).constData());
        // The program under strace is strace's only child.
        QString child;
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId()));
                child = children.open(QIODevice::ReadOnly) ? QString::fromLatin1(children.readAll()).trimmed()
                                                           : QString();
                return !child.isEmpty();
            },
            5000));
        // SIGINT goes to the program, the first child of strace.
        QVERIFY(::kill(child.section(QLatin1Char(' '), 0, 0).toInt(), SIGINT) == 0);
        QVERIFY(process.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        // In place: the job finishes with 0 and the whole 50-frame output. Before that: exit 130
        // and the copy removed.
        QCOMPARE(process.exitCode(), inPlace ? 0 : 130);
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 inPlace ? QStringList{QStringLiteral("out.mkv")} : QStringList());
        if (inPlace) {
            QVERIFY2(err.contains(QLatin1String("Finished!")), qPrintable(err.right(2000)));
            QCOMPARE(TestMedia::frameCount(output), 50);
        }
        // Either way the temp folder is emptied.
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(TestUnattendedCut)
#include "tst_unattended_cut.moc"
