// Whole jobs through the main window on generated sources: every output is checked frame by
// frame against its source.
#include "app/clipwright.h"
#include "clipwright_driver.h"
#include "message_box_recorder.h"
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

using Cuts = QList<QPair<int, int>>;
// Registers the cut list type so cut_data can use it as a data column and cut can read it back
// with QFETCH.
Q_DECLARE_METATYPE(Cuts)

namespace {

// Reads the whole file into a SHA-1 hash and returns an empty array when the file cannot be
// opened; cut compares the source's hash before and after a job to show the job never wrote to it.
QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

// Returns the plain files directly in the folder, sorted by name and without subfolders, so two
// listings compare equal only when the same files are present.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestClipwrightEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cut_data();
    void cut();
    void subtitles();

private:
    // fps sets the expected stream duration in cut, and audio decides whether the output must have
    // an audio stream or must have none.
    struct Source
    {
        QString path;
        double fps = 25;
        bool audio = true;
    };

    // Returns the generated file's path under sources/, or an empty text when generation fails;
    // initTestCase catches that failure through its existence check.
    QString makeSource(const QString &name, const TestMedia::SourceOptions &options);
    // Runs one job through the window; the output file, or an empty text after a failure.
    QString runJob(const QString &source, const Cuts &cuts, const QString &name, bool keep, QString *log);

    // Every source, job folder and the settings folder live here, so one run never touches another
    // run's files.
    QTemporaryDir m_dir;
    QHash<QString, Source> m_sources;
};

void TestClipwrightEndToEnd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Settings go to this run's own folder, never the user's; QSettings reads the variable once.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    // Set to look at the files of a failed run.
    m_dir.setAutoRemove(qEnvironmentVariableIsEmpty("CLIPWRIGHT_KEEP_TEST_FILES"));
    // Every job needs the frame server library, so stopping here avoids a failure in each job.
    QVERIFY2(QFile::exists(ToolLocator::frameServerLibrary()), "the frame server is built with the program");
    QDir(m_dir.path()).mkpath(QStringLiteral("sources"));

    TestMedia::SourceOptions progressive;
    progressive.frames = 150;
    progressive.gop = 25;
    progressive.bframes = 2;
    progressive.sceneCut = false;
    // 150 frames in groups of 25 put key frames at 0, 25, … 125, which the row comments in
    // cut_data rely on; sceneCut off keeps the groups regular.
    m_sources.insert(QStringLiteral("progressive"),
                     {makeSource(QStringLiteral("progressive"), progressive), 25, true});

    // Scene changes put key frames between the regular ones.
    TestMedia::SourceOptions irregular;
    // The rate stays the exact fraction, and the Source entry stores 24000/1001, so duration
    // checks use the true frame length.
    irregular.rate = QStringLiteral("24000/1001");
    irregular.frames = 120;
    irregular.gop = 30;
    irregular.bframes = 3;
    // Inverts frames 41 to 77, which makes sharp picture changes at 41 and 78; scene-change
    // detection is left on here so the encoder may place extra key frames there.
    irregular.videoFilter = QStringLiteral("negate=enable='between(n,41,77)'");
    m_sources.insert(QStringLiteral("irregular"),
                     {makeSource(QStringLiteral("irregular"), irregular), 24000.0 / 1001.0, true});

    TestMedia::SourceOptions interlaced;
    interlaced.frames = 100;
    interlaced.gop = 25;
    interlaced.tff = true;
    interlaced.sceneCut = false;
    m_sources.insert(QStringLiteral("interlaced"),
                     {makeSource(QStringLiteral("interlaced"), interlaced), 25, true});

    TestMedia::SourceOptions silent;
    silent.frames = 100;
    silent.gop = 20;
    silent.audio = false;
    silent.sceneCut = false;
    // audio is false, so cut requires a zero audio duration for this source.
    m_sources.insert(QStringLiteral("silent"), {makeSource(QStringLiteral("silent"), silent), 25, false});

    for (const Source &source : qAsConst(m_sources))
        QVERIFY2(QFile::exists(source.path), qPrintable(source.path));
    // Requires at least one gap between neighbouring key frames that is not the gop of 30; for
    // example, keys 0, 30, 41 would pass through the gap of 11, while keys 0, 30, 60, 90 would
    // fail.
    const QList<int> keys = TestMedia::keyFrames(m_sources.value(QStringLiteral("irregular")).path);
    bool irregularGops = false;
    for (int i = 1; i < keys.size(); ++i)
        irregularGops |= keys.at(i) - keys.at(i - 1) != 30;
    QVERIFY2(irregularGops, "the scene changes make key frames off the regular distance");
}

QString TestClipwrightEndToEnd::makeSource(const QString &name, const TestMedia::SourceOptions &options)
{
    const QString path = m_dir.filePath(QStringLiteral("sources/%1.mkv").arg(name));
    return TestMedia::makeSource(path, options) ? path : QString();
}

QString TestClipwrightEndToEnd::runJob(const QString &source, const Cuts &cuts, const QString &name,
                                       bool keep, QString *log)
{
    // Each job folder takes the caller's name and holds the cut list, temp for intermediates and
    // out, which must end up holding only the output.
    const QString jobFolder = m_dir.filePath(name);
    QDir(jobFolder).mkpath(QStringLiteral("temp"));
    QDir(jobFolder).mkpath(QStringLiteral("out"));
    const QString output =
        QDir::toNativeSeparators(jobFolder + QStringLiteral("/out/") + name + QStringLiteral(".mkv"));

    // Message boxes raised while the job runs are recorded here; success requires exactly one box,
    // titled "Finished!".
    MessageBoxRecorder boxes;
    Clipwright window;
    ClipwrightDriver driver(window);
    driver.setKeepIntermediate(keep);
    // On each failure path the driver's log is copied out and printed with the reason, and an
    // empty text tells the caller that the job failed.
    const auto fail = [&](const char *what) {
        *log = driver.log();
        qWarning("%s\n%s", what, qPrintable(*log));
        return QString();
    };
    if (!driver.open(source))
        return fail("the cut view did not open");
    if (!driver.commitCuts(cuts, jobFolder + QStringLiteral("/cuts.cut")))
        return fail("the committed cut list did not reach the output page");
    // Sets the output and temp folder before next starts the job; waitForEnd then reports whether
    // the job ended.
    driver.chooseOutput(output, jobFolder + QStringLiteral("/temp"));
    driver.next();
    if (!driver.waitForEnd())
        return fail("the job did not end");
    *log = driver.log();
    // A second box, such as an error shown before the final one, fails the job even when it
    // reached its end.
    if (boxes.count() != 1 || boxes.messages().first().title != QLatin1String("Finished!"))
        return fail("the job did not end with the \"Finished!\" box");
    return output;
}

void TestClipwrightEndToEnd::cut_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<Cuts>("cuts");
    QTest::addColumn<bool>("keep");

    // Key frames of "progressive" at 0, 25, 50, ... 125; 150 frames.
    // A1 inside one group, A2 over two groups, B ending on a key frame.
    QTest::newRow("progressive A1, A2, B to key frame")
        << "progressive" << Cuts{{5, 20}, {30, 60}, {80, 125}} << false;
    // B3: the end is the last frame before the next group; kept files stay.
    QTest::newRow("progressive B3, kept intermediate") << "progressive" << Cuts{{10, 99}} << true;
    // B4 and a cut to the end of the video, at 23.976 fps with scene-change key frames.
    QTest::newRow("irregular B4 and to the end") << "irregular" << Cuts{{7, 66}, {85, 120}} << false;
    // With keys every 25 frames, 12..63 starts in group 0–25 and ends in group 50–75 with 25–50
    // between them, so frames 25 to 49 are copied and both edges are re-encoded.
    QTest::newRow("interlaced tff B4") << "interlaced" << Cuts{{12, 63}} << false;
    // Whole groups only: nothing is re-encoded.
    QTest::newRow("no audio, whole groups and A1") << "silent" << Cuts{{20, 60}, {83, 97}} << false;
}

void TestClipwrightEndToEnd::cut()
{
    QFETCH(QString, source);
    QFETCH(Cuts, cuts);
    QFETCH(bool, keep);
    const Source input = m_sources.value(source);
    const QByteArray sourceHash = fileHash(input.path);
    const QStringList sourceFolderBefore = filesIn(QFileInfo(input.path).path());

    // Turns the data tag into the job folder and output name; for example, "progressive B3, kept
    // intermediate" becomes "progressive_B3_kept_intermediate".
    const QString name = QString::fromLatin1(QTest::currentDataTag())
                             .replace(QLatin1Char(' '), QLatin1Char('_'))
                             .remove(QLatin1Char(','));
    QElapsedTimer timer;
    timer.start();
    QString log;
    const QString output = runJob(input.path, cuts, name, keep, &log);
    QVERIFY(!output.isEmpty());
    qInfo("%s: job took %lld ms", qPrintable(name), timer.elapsed());

    // An empty text means decoding the whole output reported no errors.
    QCOMPARE(TestMedia::decodeErrors(output), QString());

    // Frame by frame against the source.
    const QList<int> keys = TestMedia::keyFrames(input.path);
    const QStringList sourceMd5 = TestMedia::frameMd5s(input.path);
    const QStringList outputMd5 = TestMedia::frameMd5s(output);
    const QList<QByteArray> sourceFrames = TestMedia::rawFrames(input.path);
    const QList<QByteArray> outputFrames = TestMedia::rawFrames(output);
    // Cuts are half-open, so {5, 20} wants frames 5 to 19; wanted lists source frame numbers in
    // output order, and output frame i must match source frame wanted[i].
    QList<int> wanted;
    for (const auto &cut : cuts)
        for (int frame = cut.first; frame < cut.second; ++frame)
            wanted << frame;
    QCOMPARE(outputMd5.size(), wanted.size());
    QCOMPARE(outputFrames.size(), wanted.size());

    // The planner copies the whole groups between a cut's first and last group (and the first
    // group when the cut starts on its key frame); a cut within one or two groups is re-encoded.
    const auto groupOf = [&keys, &sourceMd5](int frame) {
        // Returns the half-open group [start, end) that holds the frame, where end is the next key
        // frame or the frame count; with keys 0, 25, … 125, frame 30 gives (25, 50) and frame 130
        // gives (125, 150).
        int start = 0;
        int end = sourceMd5.size();
        for (const int key : keys) {
            if (key <= frame)
                start = key;
            else {
                end = key;
                break;
            }
        }
        return qMakePair(start, end);
    };
    // For progressive {80, 125}: first is (75, 100) and last is (125, 150), so frames 100 to 124
    // are expected as copies and 80 to 99 as re-encoded; for {30, 60} the groups (25, 50) and (50,
    // 75) touch, so the whole cut is re-encoded.
    const auto copiedByPlan = [&cuts, &groupOf](int frame) {
        for (const auto &cut : cuts) {
            if (frame < cut.first || frame >= cut.second)
                continue;
            const auto first = groupOf(cut.first);
            // groupOf is applied to the exclusive end, so a cut ending exactly on a key frame
            // takes the group that starts there as its last.
            const auto last = groupOf(cut.second);
            const bool startsOnKey = cut.first == first.first;
            // Silent {20, 60} starts on key 20, so the groups (20, 40) and (60, 80) count as
            // spanning even though the cut covers no group fully beyond the first; all frames 20
            // to 59 are then copies.
            const bool spansGroups = first != last && (first.second != last.first || startsOnKey);
            if (!spansGroups)
                return false;
            // The copied frames are the whole groups strictly between the first and last group,
            // plus the first group itself when the cut starts on its key frame.
            return (frame >= first.second && frame < last.first) ||
                   (cut.first == first.first && frame < first.second);
        }
        return false;
    };
    int copied = 0;
    // Stays infinite when every wanted frame is copied, and is printed that way in the summary.
    double lowest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < wanted.size(); ++i) {
        const int frame = wanted.at(i);
        if (copiedByPlan(frame)) {
            // A copied frame must be bit-identical to its source frame by MD5.
            QVERIFY2(outputMd5.at(i) == sourceMd5.at(frame),
                     qPrintable(QStringLiteral("output frame %1 is not source frame %2").arg(i).arg(frame)));
            ++copied;
            continue;
        }
        // A re-encoded frame only has to reach 40 dB PSNR against its source frame.
        const double value = TestMedia::psnr(outputFrames.at(i), sourceFrames.at(frame));
        lowest = qMin(lowest, value);
        QVERIFY2(
            value >= 40.0,
            qPrintable(QStringLiteral("output frame %1 (source %2): %3 dB").arg(i).arg(frame).arg(value)));
    }
    qInfo("%s: %d frames, %d copied, lowest PSNR of re-encoded frames %.2f dB", qPrintable(name),
          int(wanted.size()), copied, lowest);

    const double video = TestMedia::streamDuration(output, QStringLiteral("v"));
    // Allows one frame plus 1 ms of difference; for example, 90 frames at 25 fps must give 3.6 s
    // within 0.041 s.
    QVERIFY(std::abs(video - wanted.size() / input.fps) <= 1.0 / input.fps + 1e-3);
    if (input.audio) {
        const double audio = TestMedia::streamDuration(output, QStringLiteral("a"));
        qInfo("%s: video %.3f s, audio %.3f s", qPrintable(name), video, audio);
        // Audio may differ from video by one block of 1024 samples at 48 kHz (about 21.3 ms), plus
        // one video frame and 1 ms.
        QVERIFY2(std::abs(audio - video) <= 1024.0 / 48000.0 + 1.0 / input.fps + 1e-3,
                 qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(audio).arg(video)));
    } else {
        QCOMPARE(TestMedia::streamDuration(output, QStringLiteral("a")), 0.0);
    }

    // The job must leave the source file's bytes unchanged.
    QCOMPARE(fileHash(input.path), sourceHash);
    const QString jobFolder = m_dir.filePath(name);
    QCOMPARE(filesIn(jobFolder + QStringLiteral("/out")), QStringList{QFileInfo(output).fileName()});
    if (keep) {
        // Pieces, segment scripts, re-encoded edges, extracted streams and the cut audio stay, in
        // the job's own folder.
        const QStringList folders =
            QDir(jobFolder + QStringLiteral("/temp")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Kept intermediates must sit in exactly one subfolder of temp; its name is not checked.
        QCOMPARE(folders.size(), 1);
        const QStringList kept = filesIn(jobFolder + QStringLiteral("/temp/") + folders.first());
        // Each ending must match at least one kept file; on failure the ending and the whole
        // listing are printed.
        for (const QString &ending :
             {QStringLiteral("-001.mkv"), QStringLiteral("-001.avs"), QStringLiteral("-001_reencode.264"),
              QStringLiteral("-002.264"), QStringLiteral("_AudioCut.mkv")})
            QVERIFY2(std::any_of(kept.cbegin(), kept.cend(),
                                 [&ending](const QString &file) { return file.endsWith(ending); }),
                     qPrintable(ending + QLatin1String(" missing in ") + kept.join(QLatin1Char(' '))));
    } else {
        // Without keep, temp must be completely empty, with no files and no subfolders left
        // behind.
        QCOMPARE(QDir(jobFolder + QStringLiteral("/temp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
    // The job must add no file to the sources folder and remove none from it.
    QCOMPARE(filesIn(QFileInfo(input.path).path()), sourceFolderBefore);
}

void TestClipwrightEndToEnd::subtitles()
{
    const QString folder = m_dir.filePath(QStringLiteral("subtitles"));
    QDir().mkpath(folder);
    // Start and end times are in seconds of the source.
    const QList<TestMedia::SubtitleCue> cues{
        {0.2, 0.9, QStringLiteral("first")}, {1.1, 1.8, QStringLiteral("second")},
        {2.2, 3.1, QStringLiteral("third")}, {3.3, 4.6, QStringLiteral("fourth")},
        {4.7, 5.2, QStringLiteral("fifth")}, {5.3, 6.0, QStringLiteral("sixth")}};
    const QString srt = folder + QStringLiteral("/cues.srt");
    const QString ass = folder + QStringLiteral("/cues.ass");
    QVERIFY(TestMedia::writeSubtitleFile(srt, cues));
    QVERIFY(TestMedia::writeSubtitleFile(ass, cues));
    TestMedia::SourceOptions options;
    options.frames = 150;
    options.gop = 25;
    options.sceneCut = false;
    const QString source = folder + QStringLiteral("/subtitled.mkv");
    // The two tracks carry different languages, names and flags, so the checks below can show that
    // each track's properties carry over.
    QVERIFY(
        TestMedia::makeSubtitleSource(source,
                                      {{srt, QStringLiteral("de"), QStringLiteral("Deutsch"), true, false},
                                       {ass, QStringLiteral("fr"), QStringLiteral("Français"), false, true}},
                                      options));
    const QList<TestMedia::SubtitleTrackInfo> sourceTracks = TestMedia::subtitleTracks(source);
    QCOMPARE(sourceTracks.size(), 2);

    // Kept: 1.0 s to 2.8 s and 4.0 s to 5.8 s; removed before them 1.0 s, between them 1.2 s.
    const Cuts cuts{{25, 70}, {100, 145}};
    QString log;
    const QString output = runJob(source, cuts, QStringLiteral("subtitles"), false, &log);
    QVERIFY(!output.isEmpty());
    QCOMPARE(TestMedia::decodeErrors(output), QString());
    QCOMPARE(TestMedia::frameCount(output), 90);

    // A cue keeps its part inside a kept range, at its place against the kept frames; the first lies
    // before the first range. The source's video starts a little after 0 (B-frame delay): the frames
    // keep their times, so the ranges start that much later.
    QByteArray start;
    QVERIFY(TestMedia::run("ffprobe",
                           {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time",
                            "-of", "csv=p=0", source},
                           &start));
    // The video start time from ffprobe shifts every kept range later by the same amount.
    const double offset = start.trimmed().toDouble();
    QList<TestMedia::SubtitleCue> expected;
    double outputStart = 0;
    for (const QPair<int, int> &cut : cuts) {
        // With an offset of 0, the first range maps "second" to 0.1–0.8 and clips "third" to
        // 1.2–1.8; "first" ends at 0.9 and is dropped.
        const double from = cut.first / 25.0 + offset;
        const double to = cut.second / 25.0 + offset;
        for (const TestMedia::SubtitleCue &cue : cues) {
            if (cue.end > from && cue.start < to)
                expected << TestMedia::SubtitleCue{qMax(cue.start, from) - from + outputStart,
                                                   qMin(cue.end, to) - from + outputStart, cue.text};
        }
        // Each range adds its kept length, so the second range starts at 1.8 s in the output and
        // "fourth" (clipped to 4.0–4.6) becomes 1.8–2.4.
        outputStart += to - from;
    }
    // Five cues remain: "first" lies before the first range, and every other cue overlaps one
    // range.
    QCOMPARE(expected.size(), 5);
    const QList<TestMedia::SubtitleTrackInfo> tracks = TestMedia::subtitleTracks(output);
    QCOMPARE(tracks.size(), 2);
    // Output tracks are compared with source tracks by position, so order, codec, language, name
    // and both flags must carry over.
    for (int t = 0; t < 2; ++t) {
        QCOMPARE(tracks.at(t).codecId, sourceTracks.at(t).codecId);
        QCOMPARE(tracks.at(t).language, sourceTracks.at(t).language);
        QCOMPARE(tracks.at(t).name, sourceTracks.at(t).name);
        QCOMPARE(tracks.at(t).isDefault, sourceTracks.at(t).isDefault);
        QCOMPARE(tracks.at(t).forced, sourceTracks.at(t).forced);
        const QList<TestMedia::SubtitleCue> got = TestMedia::subtitleCues(output, t);
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            // The text is matched by containment, not equality.
            QVERIFY2(got.at(i).text.contains(expected.at(i).text), qPrintable(got.at(i).text));
            // ASS keeps centiseconds.
            const double tolerance = t == 0 ? 0.001 : 0.0051;
            QVERIFY2(std::abs(got.at(i).start - expected.at(i).start) <= tolerance &&
                         std::abs(got.at(i).end - expected.at(i).end) <= tolerance,
                     qPrintable(QStringLiteral("track %1 cue %2: %3-%4")
                                    .arg(t)
                                    .arg(i)
                                    .arg(got.at(i).start)
                                    .arg(got.at(i).end)));
        }
    }
    // runJob put this job in the same subtitles folder, so its temp must hold no files once the
    // job ends.
    QCOMPARE(filesIn(m_dir.filePath(QStringLiteral("subtitles/temp"))), QStringList());
}

// QTEST_MAIN sets up a full application object, which the window needs.
QTEST_MAIN(TestClipwrightEndToEnd)
#include "tst_clipwright_e2e.moc"
