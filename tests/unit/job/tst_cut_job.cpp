// The cut job on real tools, without any window: whole cuts judged frame by frame against the
// source, each stage's failure, abort in every stage, refusals, progress and clean-up.
#include "cutting/cut_plan.h"
#include "job/cut_job.h"
#include "runners/tool_locator.h"
#include "test_media.h"
#include "tool_folder.h"
#include "verify/verify_report.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const int s_width = 320;
const int s_height = 240;

using Cuts = QList<QPair<int, int>>;

FrameRanges rangesOf(const Cuts &cuts)
{
    FrameRanges ranges;
    for (const auto &cut : cuts)
        ranges << FrameRange{cut.first, cut.second};
    return ranges;
}

QList<int> wantedFrames(const Cuts &cuts)
{
    QList<int> frames;
    for (const auto &cut : cuts) {
        for (int f = cut.first; f < cut.second; ++f)
            frames << f;
    }
    return frames;
}

// Presentation times (ms) of the decoded frames, in the order the decoder returns them.
QList<int> framePresentationTimes(const QString &path)
{
    QByteArray out;
    TestMedia::run(
        "ffprobe",
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts", "-of", "csv=p=0", path},
        &out);
    QList<int> times;
    for (const QByteArray &line : out.split('\n')) {
        const QByteArray value = line.split(',').first().trimmed();
        if (!value.isEmpty())
            times << value.toInt();
    }
    return times;
}

// ffmpeg's arguments for a test picture at 25 fps (input 0) and these audio sources (inputs 1, 2, ...),
// lasting seconds; codecs and the output follow.
QStringList burstSourceArguments(const QStringList &audio, const QString &seconds)
{
    QStringList arguments{"-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(s_width).arg(s_height)};
    for (const QString &source : audio)
        arguments << QStringList{"-f", "lavfi", "-i", source};
    arguments << "-t" << seconds;
    return arguments;
}

// x264 for the test picture, a key frame every gop frames.
QStringList testVideoCodec(int gop)
{
    return {"-c:v", "libx264", "-preset", "veryfast", "-g", QString::number(gop), "-pix_fmt", "yuv420p"};
}

// Where the tone bursts of an audio stream start (s), sample 0 at time 0 as a player places the track
// against the video.
QList<double> burstOnsets(const QString &path, int stream)
{
    QByteArray pcm;
    TestMedia::run("ffmpeg",
                   {"-v", "error", "-i", path, "-map", QStringLiteral("0:a:%1").arg(stream), "-af",
                    "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"},
                   &pcm);
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    QList<double> found;
    int quiet = 2400;
    for (int i = 0; i < pcm.size() / 2; ++i) {
        if (qAbs(samples[i]) < 3000) {
            ++quiet;
            continue;
        }
        if (quiet >= 2400)
            found << double(i) / 48000;
        quiet = 0;
    }
    return found;
}

// The source's tone bursts at 0.5, 1.5, 2.5 and 3.5 s against those of a cut of frames 10-39 and 55-89
// (25 fps): each burst must move as its range's first frame did. The shifts from there (ms), or
// empty when bursts are missing. Measured alike in source and output, so that the codec's own delay
// and pre-echo cancel.
QList<int> burstShifts(const QString &source, const QString &output, int stream)
{
    const QList<double> in = burstOnsets(source, stream);
    const QList<int> sourceTimes = framePresentationTimes(source);
    const QList<int> outputTimes = framePresentationTimes(output);
    const QList<double> out = burstOnsets(output, stream);
    if (in.size() != 4 || out.size() != 4 || sourceTimes.size() < 90 || outputTimes.size() != 65)
        return {};
    const double first = (sourceTimes.at(10) - outputTimes.at(0)) / 1000.0;
    const double second = (sourceTimes.at(55) - outputTimes.at(30)) / 1000.0;
    const QList<double> expected{in.at(0) - first, in.at(1) - first, in.at(2) - second, in.at(3) - second};
    QList<int> shifts;
    for (int i = 0; i < expected.size(); ++i)
        shifts << qRound((out.at(i) - expected.at(i)) * 1000);
    return shifts;
}

QString shiftText(const QList<int> &shifts)
{
    QString text;
    for (const int ms : shifts)
        text += QStringLiteral(" %1 ms").arg(ms);
    return text;
}

// What one job did, recorded from its public signals.
struct Run
{
    CutJob::Status status = CutJob::Status::Pending;
    QString reason;
    bool refused = false;
    QList<double> progress;
    QStringList stages;
    QString failedStage;
    QStringList log;
    QStringList warnings;
    QString folder;
    qint64 elapsedMs = 0;
    CutPlan plan;
    bool checked = false;
    VerifyReport report;
};

} // namespace

class TestCutJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cut_data();
    void cut();
    void tenBit();
    void refused_data();
    void refused();
    void failingTool_data();
    void failingTool();
    void abortInEveryStage_data();
    void abortInEveryStage();
    void failedEncodeStopsTheOther();
    void toolWarningsEndTheJobWithWarnings();
    void audioEndingBeforeTheVideo_data();
    void audioEndingBeforeTheVideo();
    void segmentTitleAndTags_data();
    void segmentTitleAndTags();
    void lossyAudioInSync_data();
    void lossyAudioInSync();
    void manyCutsKeepAudioInSync();
    void lossyTracksInSync();

private:
    struct Source
    {
        QString path;
        QList<QByteArray> frames;
        QStringList md5s;
        QList<int> times; // presentation times (ms) of the frames
        double fps = 25;
    };
    bool makeSource(const QString &name, const TestMedia::SourceOptions &options,
                    const QStringList &forcedKeyTimes = {});
    // Runs a job to its end; abortAtStage: abort once that stage has started.
    Run runJob(const CutJobSettings &settings, const QString &abortAtStage = QString());
    // Runs a job on the short source with the tools of folder tools first on the path, its temp and
    // output folders fresh and named after name; settings: what it ran with.
    Run runWithTools(const QString &tools, const QString &name, const Cuts &cuts, CutJobSettings *settings,
                     const QString &abortAtStage = QString(),
                     const QString &source = QStringLiteral("short"));
    QString freshFolder(const QString &name);

    QTemporaryDir m_dir;
    QMap<QString, Source> m_sources;
};

bool TestCutJob::makeSource(const QString &name, const TestMedia::SourceOptions &options,
                            const QStringList &forcedKeyTimes)
{
    Source source;
    source.path = m_dir.filePath(name + ".mkv");
    if (forcedKeyTimes.isEmpty()) {
        if (!TestMedia::makeSource(source.path, options))
            return false;
    } else {
        // Key frames where a scene cut would put them: at the given times only.
        const QString raw = source.path + ".ffmpeg.mkv";
        if (!TestMedia::run("ffmpeg",
                            {"-v",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(s_width).arg(s_height),
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=frequency=440:sample_rate=48000",
                             "-t",
                             QString::number((options.frames - 0.25) / 25.0),
                             "-map",
                             "0:v",
                             "-map",
                             "1:a",
                             "-c:a",
                             "aac",
                             "-c:v",
                             "libx264",
                             "-pix_fmt",
                             "yuv420p",
                             "-preset",
                             "veryfast",
                             "-bf",
                             QString::number(options.bframes),
                             "-force_key_frames",
                             forcedKeyTimes.join(','),
                             "-x264-params",
                             "keyint=1000:scenecut=0",
                             raw}) ||
            !TestMedia::run("mkvmerge", {"-q", "-o", source.path, raw}))
            return false;
        QFile::remove(raw);
    }
    source.frames = TestMedia::rawFrames(source.path);
    source.md5s = TestMedia::frameMd5s(source.path);
    source.times = framePresentationTimes(source.path);
    const QStringList rate = options.rate.split('/');
    source.fps = rate.value(0).toDouble() / (rate.size() > 1 ? rate.at(1).toDouble() : 1.0);
    if (source.frames.size() != options.frames || source.md5s.size() != options.frames)
        return false;
    m_sources.insert(name, source);
    return true;
}

QString TestCutJob::freshFolder(const QString &name)
{
    const QString folder = m_dir.filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

Run TestCutJob::runJob(const CutJobSettings &settings, const QString &abortAtStage)
{
    Run run;
    CutJob job(settings);
    connect(&job, &CutJob::message, [&run](const Message &message) {
        run.log << message.text;
        if (message.level == MessageLevel::Warning)
            run.warnings << message.text;
    });
    connect(&job, &CutJob::progressChanged, [&run](double fraction) { run.progress << fraction; });
    connect(&job, &CutJob::stageStarted, [&run, &job, abortAtStage](const QString &stage) {
        run.stages << stage;
        run.folder = job.folder();
        if (stage == abortAtStage) {
            // Once the stage's tool runs, if it has one.
            QTimer::singleShot(300, &job, &CutJob::abort);
        }
    });
    bool ended = false;
    connect(&job, &CutJob::finished, [&ended] { ended = true; });
    job.start();
    if (!QTest::qWaitFor([&ended] { return ended; }, 300000))
        return run;
    run.status = job.status();
    run.reason = job.reason();
    run.failedStage = job.failedStage();
    run.refused = job.inputRefused();
    run.plan = job.plan();
    if (const VerifyReport *report = job.report()) {
        run.checked = true;
        run.report = *report;
    }
    return run;
}

Run TestCutJob::runWithTools(const QString &tools, const QString &name, const Cuts &cuts,
                             CutJobSettings *settings, const QString &abortAtStage, const QString &source)
{
    settings->source = m_sources[source].path;
    settings->cuts = rangesOf(cuts);
    settings->output = freshFolder(name + "-out") + "/out.mkv";
    settings->tempFolder = freshFolder(name + "-temp");
    QElapsedTimer timer;
    timer.start();
    const PathOverride path(tools);
    Run run = runJob(*settings, abortAtStage);
    run.elapsedMs = timer.elapsed();
    return run;
}

void TestCutJob::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(ToolLocator::frameServerLibrary()), "the frame server is not built");
    QVERIFY2(QFile::exists(ToolLocator::sourcePlugin()), "the source plugin is not built");
    QString missing;
    QVERIFY2(ToolFolder::findRealTools(&missing), qPrintable(missing));

    TestMedia::SourceOptions options;
    options.frames = 250;
    options.gop = 25;
    options.bframes = 3;
    options.sceneCut = false;
    QVERIFY(makeSource("regular", options));
    QCOMPARE(TestMedia::keyFrames(m_sources["regular"].path),
             (QList<int>{0, 25, 50, 75, 100, 125, 150, 175, 200, 225}));

    // The same stream without the encoder's settings (SEI removed): the edges then get the
    // options built from MediaInfo and h264_parse values instead of the translated settings.
    Source plain = m_sources["regular"];
    plain.path = m_dir.filePath("plain.mkv");
    const QString stripped = m_dir.filePath("plain.ffmpeg.mkv");
    QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-y", "-i", m_sources["regular"].path, "-map", "0", "-c",
                                      "copy", "-bsf:v", "filter_units=remove_types=6", stripped}));
    QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", plain.path, stripped}));
    QCOMPARE(TestMedia::frameMd5s(plain.path), plain.md5s);
    m_sources.insert("plain", plain);

    options.frames = 200;
    options.bframes = 2;
    QVERIFY(makeSource("irregular", options, {"0", "0.28", "1.2", "1.24", "2.4", "3.88", "5.6", "7"}));
    QCOMPARE(TestMedia::keyFrames(m_sources["irregular"].path), (QList<int>{0, 7, 30, 31, 60, 97, 140, 175}));

    options.frames = 150;
    options.gop = 30;
    options.tff = true;
    QVERIFY(makeSource("interlaced", options));

    options.frames = 120;
    options.gop = 24;
    options.tff = false;
    options.rate = QStringLiteral("24000/1001");
    QVERIFY(makeSource("film", options));

    // Open GOPs: key frames at 48, 96 and 144, each with leading pictures (3 B-frames in a
    // pyramid, 3 without one, 2), and the encoder's own choice of B-frames with 50-frame groups.
    options = TestMedia::SourceOptions();
    options.frames = 150;
    options.gop = 48;
    options.bframes = 3;
    options.openGop = true;
    options.sceneCut = false;
    options.extraX264Params = QStringList{"b-adapt=0"};
    QVERIFY(makeSource("open", options));
    options.extraX264Params << "b-pyramid=none";
    QVERIFY(makeSource("open flat", options));
    options.bframes = 2;
    options.extraX264Params = QStringList{"b-adapt=0"};
    QVERIFY(makeSource("open 2", options));
    options.gop = 50;
    options.bframes = 3;
    options.extraX264Params.clear();
    QVERIFY(makeSource("open 50", options));
    // Strict pyramid and weighted duplicate references: the frame server went wrong a few pictures
    // into a piece that starts at an open-GOP key frame.
    options.gop = 30;
    options.sceneCut = true;
    options.extraX264Params = QStringList{"b-pyramid=strict", "weightp=2"};
    QVERIFY(makeSource("open weighted", options));

    options = TestMedia::SourceOptions();
    options.frames = 64;
    options.gop = 16;
    options.sceneCut = false;
    QVERIFY(makeSource("short", options));

    // Every frame a key frame (as from cameras and intermediate codecs), and groups of two to five
    // frames with B-frames: pieces start on any frame.
    options.frames = 60;
    options.gop = 1;
    options.bframes = 0;
    QVERIFY(makeSource("all-intra", options));
    QCOMPARE(TestMedia::keyFrames(m_sources["all-intra"].path).size(), 60);
    options.gop = 3;
    options.bframes = 2;
    QVERIFY(makeSource("groups of 3", options));
    QCOMPARE(TestMedia::keyFrames(m_sources["groups of 3"].path).mid(0, 4), (QList<int>{0, 3, 6, 9}));
    QVERIFY(makeSource("short groups", options,
                       {"0", "0.08", "0.2", "0.28", "0.4", "0.52", "0.72", "0.8", "1", "1.12", "1.2", "1.4",
                        "1.56", "1.68", "1.8", "2"}));
    QCOMPARE(TestMedia::keyFrames(m_sources["short groups"].path),
             (QList<int>{0, 2, 5, 7, 10, 13, 18, 20, 25, 28, 30, 35, 39, 42, 45, 50}));

    // Groups of 12 in fixed mini-groups, for cut ends on every position of a mini-group.
    options = TestMedia::SourceOptions();
    options.frames = 110;
    options.gop = 12;
    options.sceneCut = false;
    for (const auto &layout : {qMakePair(3, QStringLiteral("normal")), qMakePair(3, QStringLiteral("strict")),
                               qMakePair(2, QStringLiteral("none")), qMakePair(0, QStringLiteral("none"))}) {
        options.bframes = layout.first;
        options.extraX264Params = QStringList{"b-adapt=0", "b-pyramid=" + layout.second};
        QVERIFY(makeSource(QStringLiteral("mini %1 %2").arg(layout.first).arg(layout.second), options));
    }
    options.bframes = 3;
    options.openGop = true;
    options.extraX264Params = QStringList{"b-adapt=0"};
    QVERIFY(makeSource("mini open", options));
}

void TestCutJob::cut_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<Cuts>("cuts");
    QTest::addColumn<int>("heads"); // groups whose cut end keeps their decodable head; -1: unchecked

    QTest::newRow("groups, spans, kept middle, cut to the end")
        << "regular" << Cuts{{5, 17}, {30, 62}, {70, 124}, {150, 200}, {212, 250}} << -1;
    QTest::newRow("from frame 0, one frame, across a key frame")
        << "regular" << Cuts{{0, 40}, {100, 101}, {149, 151}, {175, 199}} << -1;
    QTest::newRow("no encoder settings")
        << "plain" << Cuts{{5, 17}, {30, 62}, {70, 124}, {150, 200}, {212, 250}} << -1;
    QTest::newRow("irregular groups")
        << "irregular" << Cuts{{2, 8}, {29, 32}, {50, 140}, {141, 180}, {190, 200}} << -1;
    QTest::newRow("one cut inside one group") << "regular" << Cuts{{30, 45}} << -1;
    QTest::newRow("23.976 fps") << "film" << Cuts{{3, 30}, {47, 97}, {100, 120}} << -1;
    QTest::newRow("interlaced tff") << "interlaced" << Cuts{{10, 40}, {60, 121}, {125, 150}} << -1;
    // Open GOPs (leading pictures 45-47, 93-95 and 141-143): cuts that start and end inside them,
    // on the split before them, on and after their key frames, one copied group between two edges.
    QTest::newRow("open: in leading pictures") << "open" << Cuts{{2, 46}, {47, 94}, {95, 141}} << -1;
    QTest::newRow("open: on and after key frames") << "open" << Cuts{{0, 48}, {50, 96}, {100, 150}} << -1;
    QTest::newRow("open: one group between edges") << "open" << Cuts{{10, 100}, {120, 145}} << -1;
    QTest::newRow("open: before leading pictures") << "open" << Cuts{{3, 45}, {92, 144}} << -1;
    QTest::newRow("open: a copy across key frames") << "open" << Cuts{{20, 150}} << -1;
    // The leading pictures of the key frame after a copy decode after it: copied with it and its head.
    QTest::newRow("open: a copy goes on with leading pictures and a head") << "open" << Cuts{{10, 100}} << 1;
    QTest::newRow("open, 50-frame groups: a copy goes on with a head") << "open 50" << Cuts{{30, 120}} << -1;
    QTest::newRow("open, no pyramid") << "open flat" << Cuts{{10, 100}, {120, 150}} << -1;
    QTest::newRow("open, 2 B-frames") << "open 2" << Cuts{{10, 95}, {96, 150}} << -1;
    QTest::newRow("open, 50-frame groups") << "open 50" << Cuts{{10, 60}, {75, 150}} << -1;
    QTest::newRow("open, weighted duplicates")
        << "open weighted" << Cuts{{5, 59}, {62, 118}, {121, 150}} << -1;
    QTest::newRow("all-intra") << "all-intra" << Cuts{{0, 1}, {7, 30}, {31, 32}, {45, 60}} << -1;
    QTest::newRow("all-intra, one cut") << "all-intra" << Cuts{{13, 47}} << -1;
    QTest::newRow("groups of 3 with B-frames")
        << "groups of 3" << Cuts{{1, 2}, {4, 12}, {15, 17}, {19, 25}, {40, 59}} << -1;
    QTest::newRow("groups of 2 to 5 with B-frames")
        << "short groups" << Cuts{{1, 6}, {7, 9}, {11, 19}, {25, 26}, {29, 41}, {44, 60}} << -1;
    // Cut ends on every position of two mini-groups after the key frame (12k + 1 ... 12k + 8), each
    // cut starting three frames before that key frame: every group keeps its decodable head.
    Cuts ends;
    for (int k = 1; k <= 8; ++k)
        ends << qMakePair(12 * k - 3, 12 * k + k);
    // Open GOPs: the cuts start in the key frames' leading pictures.
    for (const char *source : {"mini 3 normal", "mini 3 strict", "mini 2 none", "mini 0 none", "mini open"})
        QTest::newRow(qPrintable(QStringLiteral("cut ends in mini-groups, %1").arg(source)))
            << source << ends << 8;
}

void TestCutJob::cut()
{
    QFETCH(QString, source);
    QFETCH(Cuts, cuts);
    QFETCH(int, heads);
    const Source &src = m_sources[source];
    const QString name = QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())));
    // Blanks and quotes in the folders: option files, scripts and calls must carry them unchanged.
    const QString temp = freshFolder(name + " \"temp\"");
    const QString output = freshFolder(name + " out") + "/cut \"result\".mkv";

    CutJobSettings settings;
    settings.source = src.path;
    settings.cuts = rangesOf(cuts);
    settings.output = output;
    settings.tempFolder = temp;
    const Run run = runJob(settings);
    QVERIFY2(run.status == CutJob::Status::DoneOk || run.status == CutJob::Status::DoneWithWarnings,
             qPrintable(run.reason + "\n" + run.log.join('\n')));

    // The stages in their order, the audio's and the subtitles' beside the video's pieces; the
    // progress only growing up to the whole.
    const QStringList beside{"audio", "subtitles"};
    QStringList order = run.stages;
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&beside](const QString &stage) { return beside.contains(stage); }),
                order.end());
    QCOMPARE(order, (QStringList{"analyse", "plan", "split", "extract", "encode", "mux", "verify", "deliver",
                                 "clean up"}));
    QVERIFY(run.stages.indexOf("audio") > run.stages.indexOf("plan"));
    QVERIFY(run.stages.indexOf("subtitles") > run.stages.indexOf("audio"));
    QVERIFY(run.stages.indexOf("mux") > run.stages.indexOf("subtitles"));
    QVERIFY(!run.progress.isEmpty());
    for (int i = 1; i < run.progress.size(); ++i)
        QVERIFY2(run.progress.at(i) > run.progress.at(i - 1),
                 qPrintable(QString::number(run.progress.at(i))));
    QCOMPARE(run.progress.last(), 1.0);
    // Nothing of the job is left but the output.
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(QDir(QFileInfo(output).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QFileInfo(output).fileName()});
    QVERIFY(childProcesses().isEmpty());
    // No line is said twice in a row, as when two writers printed the same thing; two encodes run at
    // once, and the audio beside the video, so x264's own lines and the tools' ends may.
    // x264's own lines name their module ("x264 [info]: ", "avs [info]: ").
    const QRegularExpression x264Line(QStringLiteral("^[a-z0-9]+ \\[[a-z]+\\]: "));
    for (int i = 1; i < run.log.size(); ++i) {
        const QString line = run.log.at(i).trimmed();
        QVERIFY2(run.log.at(i) != run.log.at(i - 1) || line.startsWith("---") ||
                     x264Line.match(line).hasMatch() || line.endsWith(" finished,.."),
                 qPrintable(run.log.at(i)));
    }

    QCOMPARE(TestMedia::decodeErrors(output), QString());
    const QList<int> wanted = wantedFrames(cuts);
    const QList<QByteArray> frames = TestMedia::rawFrames(output);
    const QStringList md5s = TestMedia::frameMd5s(output);
    QCOMPARE(frames.size(), wanted.size());
    QCOMPARE(md5s.size(), wanted.size());
    // Players show frames by their time stamps; Matroska keeps milliseconds. Each frame keeps its
    // source time less the time removed before it; a cut from frame 0 keeps the source's start.
    const QList<int> times = framePresentationTimes(output);
    QCOMPARE(times.size(), wanted.size());
    QList<double> expectedTimes;
    double removed = 0;
    double previousEnd = 0;
    for (const auto &cut : cuts) {
        const double keptStart = cut.first == 0 ? 0.0 : src.times.at(cut.first);
        removed += keptStart - previousEnd;
        previousEnd =
            cut.second < src.times.size() ? src.times.at(cut.second) : src.times.last() + 1000 / src.fps;
        for (int f = cut.first; f < cut.second; ++f)
            expectedTimes << src.times.at(f) - removed;
    }
    for (int j = 0; j < times.size(); ++j)
        QVERIFY2(qAbs(times.at(j) - expectedTimes.at(j)) <= 1 && (j == 0 || times.at(j) > times.at(j - 1)),
                 qPrintable(QStringLiteral("output frame %1 is shown at %2 ms, expected %3 ms")
                                .arg(j)
                                .arg(times.at(j))
                                .arg(expectedTimes.at(j))));

    FrameRanges copiedRanges;
    int headCount = 0;
    for (const PlanPiece &piece : run.plan.pieces) {
        if (piece.kind == PlanPiece::Kind::Copy)
            copiedRanges << piece.keptSourceRanges();
        headCount += piece.isHead() ? 1 : 0;
    }
    if (heads >= 0)
        QCOMPARE(headCount, heads);
    int copied = 0;
    double lowest = 99;
    for (int j = 0; j < wanted.size(); ++j) {
        const int f = wanted.at(j);
        const bool isCopied = std::any_of(copiedRanges.cbegin(), copiedRanges.cend(),
                                          [f](const FrameRange &r) { return r.contains(f); });
        if (isCopied) {
            ++copied;
            QVERIFY2(
                md5s.at(j) == src.md5s.at(f),
                qPrintable(QStringLiteral("copied output frame %1 is not source frame %2").arg(j).arg(f)));
        } else {
            const double value = TestMedia::psnr(frames.at(j), src.frames.at(f));
            lowest = qMin(lowest, value);
            QVERIFY2(value >= 40, qPrintable(QStringLiteral("re-encoded output frame %1 (source %2): %3 dB")
                                                 .arg(j)
                                                 .arg(f)
                                                 .arg(value)));
        }
    }
    QCOMPARE(copied, run.plan.copiedFrames());
    // The job's own check saw the same.
    QVERIFY(run.checked);
    QVERIFY2(run.report.passed, qPrintable(run.report.reason));
    QCOMPARE(run.report.frames, int(wanted.size()));
    QCOMPARE(run.report.copiedFrames, copied);
    QCOMPARE(run.report.reencodedFrames, int(wanted.size()) - copied);
    const double video = TestMedia::streamDuration(output, "v");
    const double audio = TestMedia::streamDuration(output, "a");
    const double allowed = 1024.0 / 48000.0 + 1.0 / src.fps;
    qInfo("%s: %d frames (%d copied, %d re-encoded, lowest PSNR %.1f dB), video %.3f s, audio %.3f s",
          QTest::currentDataTag(), int(wanted.size()), copied, int(wanted.size()) - copied, lowest, video,
          audio);
    QVERIFY(qAbs(video - wanted.size() / src.fps) < 0.001);
    QVERIFY2(qAbs(audio - video) <= allowed,
             qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(audio).arg(video)));
}

// 10-bit 4:2:0 is cut at 10 bits: copied frames identical and re-encoded ones close on their real
// samples, the output a High 10 stream.
void TestCutJob::tenBit()
{
    const QString raw = m_dir.filePath("tenbit.ffmpeg.mkv");
    const QString source = m_dir.filePath("tenbit.mkv");
    QVERIFY(TestMedia::run(
        "ffmpeg",
        {"-v",        "error", "-y",   "-f",      "lavfi",    "-i",           "testsrc2=size=320x180:rate=25",
         "-frames:v", "100",   "-c:v", "libx264", "-pix_fmt", "yuv420p10le",  "-preset",
         "veryfast",  "-g",    "25",   "-bf",     "3",        "-x264-params", "scenecut=0",
         raw}));
    QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", source, raw}));
    const QString format = QStringLiteral("yuv420p10le");
    const QList<QByteArray> sourceFrames = TestMedia::rawFrames(source, format);
    const QStringList sourceMd5s = TestMedia::frameMd5s(source, format);
    QCOMPARE(sourceMd5s.size(), 100);

    const Cuts cuts{{5, 30}, {40, 77}, {90, 100}};
    CutJobSettings settings;
    settings.source = source;
    settings.cuts = rangesOf(cuts);
    settings.output = freshFolder("tenbit-out") + "/cut.mkv";
    settings.tempFolder = freshFolder("tenbit-temp");
    const Run run = runJob(settings);
    QVERIFY2(run.status == CutJob::Status::DoneOk || run.status == CutJob::Status::DoneWithWarnings,
             qPrintable(run.reason + "\n" + run.log.join('\n')));
    QVERIFY2(run.report.passed, qPrintable(run.report.reason));

    QByteArray probe;
    QVERIFY(TestMedia::run("ffprobe",
                           {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=pix_fmt,profile", "-of", "csv=p=0", settings.output},
                           &probe));
    QCOMPARE(probe.trimmed(), QByteArray("High 10,yuv420p10le"));
    QCOMPARE(TestMedia::decodeErrors(settings.output), QString());
    const QList<int> wanted = wantedFrames(cuts);
    const QList<QByteArray> frames = TestMedia::rawFrames(settings.output, format);
    const QStringList md5s = TestMedia::frameMd5s(settings.output, format);
    QCOMPARE(frames.size(), wanted.size());
    int copied = 0;
    for (int j = 0; j < wanted.size(); ++j) {
        const int f = wanted.at(j);
        if (md5s.at(j) == sourceMd5s.at(f)) {
            ++copied;
            continue;
        }
        // PSNR over the 10-bit samples (little-endian 16-bit words, peak 1023).
        const QByteArray &a = frames.at(j);
        const QByteArray &b = sourceFrames.at(f);
        QCOMPARE(a.size(), b.size());
        double sum = 0;
        for (int i = 0; i + 1 < a.size(); i += 2) {
            const int x = quint8(a.at(i)) | quint8(a.at(i + 1)) << 8;
            const int y = quint8(b.at(i)) | quint8(b.at(i + 1)) << 8;
            sum += double(x - y) * (x - y);
        }
        const double value = 10 * std::log10(1023.0 * 1023.0 / (sum / (a.size() / 2)));
        QVERIFY2(value >= 40,
                 qPrintable(QStringLiteral("output frame %1 (source %2): %3 dB").arg(j).arg(f).arg(value)));
    }
    QCOMPARE(copied, run.plan.copiedFrames());
    QVERIFY(copied >= 25);
}

void TestCutJob::refused_data()
{
    QTest::addColumn<QString>("source"); // a name in the test folder, made by the row
    QTest::addColumn<Cuts>("cuts");
    QTest::addColumn<QString>("reason");

    QTest::newRow("MPEG-2 video") << "mpeg2.mkv" << Cuts{{5, 20}} << "V_MPEG2";
    QTest::newRow("10-bit 4:2:2 H.264") << "tenbit422.mkv" << Cuts{{5, 20}} << "10-bit 4:2:2";
    QTest::newRow("4:2:2 H.264") << "422.mkv" << Cuts{{5, 20}} << "8-bit 4:2:2";
    QTest::newRow("4:4:4 H.264") << "444.mkv" << Cuts{{5, 20}} << "8-bit 4:4:4";
    QTest::newRow("intra refresh") << "refresh.mkv" << Cuts{{30, 45}} << "intra refresh";
    QTest::newRow("soft telecine") << "pulldown.mkv" << Cuts{{10, 30}} << "soft-telecined (pulldown)";
    QTest::newRow("not a Matroska file") << "text.mkv" << Cuts{{5, 20}} << "Matroska";
    QTest::newRow("cut beyond the video") << "short" << Cuts{{5, 80}} << "64 frames";
    QTest::newRow("touching cuts") << "short" << Cuts{{5, 20}, {20, 30}} << "20-30";
}

void TestCutJob::refused()
{
    QFETCH(QString, source);
    QFETCH(Cuts, cuts);
    QFETCH(QString, reason);
    QString path = m_sources.value(source).path;
    if (path.isEmpty()) {
        path = m_dir.filePath(source);
        const QMap<QString, QStringList> encoders{
            {"mpeg2.mkv", {"-c:v", "mpeg2video"}},
            {"tenbit422.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv422p10le"}},
            {"422.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv422p"}},
            {"444.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}},
            {"refresh.mkv", {"-c:v", "libx264", "-x264-params", "intra-refresh=1:keyint=20"}}};
        if (encoders.contains(source)) {
            QVERIFY(TestMedia::run("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                                         "testsrc2=size=320x240:rate=25", "-t", "2"} +
                                                 encoders.value(source) + QStringList{path}));
        } else if (source == "pulldown.mkv") {
            // x264's own 3:2 pulldown (ffmpeg's libx264 writes no pic_struct), at the film rate in the track.
            const QString y4m = m_dir.filePath("film.y4m");
            const QString raw = m_dir.filePath("pulldown.264");
            QVERIFY(
                TestMedia::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc2=size=160x120:rate=24000/1001", "-frames:v", "48", y4m}));
            QVERIFY(TestMedia::run("x264",
                                   {"--quiet", "--pulldown", "32", "--fps", "24000/1001", "-o", raw, y4m}));
            QVERIFY(
                TestMedia::run("mkvmerge", {"-q", "-o", path, "--default-duration", "0:24000/1001p", raw}));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("no video here\n");
        }
    }
    const QString temp = freshFolder(QStringLiteral("refused-temp"));
    const QString output = freshFolder(QStringLiteral("refused-out")) + "/out.mkv";
    CutJobSettings settings;
    settings.source = path;
    settings.cuts = rangesOf(cuts);
    settings.output = output;
    settings.tempFolder = temp;
    const Run run = runJob(settings);
    QCOMPARE(run.status, CutJob::Status::Failed);
    QVERIFY(run.refused);
    QVERIFY2(run.reason.contains(reason), qPrintable(run.reason));
    // Refused before any work: nothing but the analysis ran.
    QCOMPARE(run.stages, QStringList{"analyse"});
    QVERIFY(!QFile::exists(output));
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestCutJob::failingTool_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("stage");  // the stage that fails; "a|b" when either may
    QTest::addColumn<QString>("reason"); // what the failure line says of the tool; "" when no tool failed
    QTest::addColumn<QString>("source");

    const QString crash = QStringLiteral("kill -SEGV $$");
    QTest::newRow("mediainfo missing") << "mediainfo"
                                       << ""
                                       << "analyse"
                                       << "mediainfo was not found"
                                       << "short";
    // The analysis identifies the tracks with mkvmerge.
    QTest::newRow("mkvmerge missing") << "mkvmerge"
                                      << ""
                                      << "analyse"
                                      << "mkvmerge was not found"
                                      << "short";
    // The audio's time codes come from mkvextract.
    QTest::newRow("mkvextract crashes") << "mkvextract" << crash << "audio"
                                        << "mkvextract crashed (signal 11)"
                                        << "short";
    // The split's last piece is no Matroska file: its video cannot be extracted (h264_parse may be
    // reading the others meanwhile).
    QTest::newRow("split writes a broken piece")
        << "mkvmerge"
        << "\"$REAL\" \"$@\" || exit $?; if /bin/grep -q parts-frames \"${1#@}\"; then "
           "f=$(/bin/ls -1 \"$(/usr/bin/dirname \"${1#@}\")\"/video-[0-9]*.mkv | /usr/bin/tail -n 1); "
           "echo broken >\"$f\"; fi"
        << "extract"
        << ""
        << "short";
    QTest::newRow("x264 crashes") << "x264" << crash << "encode"
                                  << "x264 crashed (signal 11)"
                                  << "short";
    QTest::newRow("x264 stops early") << "x264"
                                      << "echo 'avs [error]: simulated failure' >&2; exit 0"
                                      << "encode"
                                      << "x264 failed: simulated failure"
                                      << "short";
    QTest::newRow("audio cut fails")
        << "mkvmerge"
        << "if /bin/grep -q -- '--no-video' \"${1#@}\"; then exit 2; fi; exec \"$REAL\" \"$@\""
        << "audio"
        << "mkvmerge failed (exit code 2)"
        << "short";
    // x264 "succeeds" with edges far from their source frames: the job's check refuses the file.
    QTest::newRow("edges too poor") << "x264"
                                    << "exec \"$REAL\" \"$@\" --crf 51 --qpmin 51"
                                    << "verify"
                                    << ""
                                    << "short";
    // The mux writes its whole output and then fails: nothing may reach the output path.
    QTest::newRow("mux fails after writing") << "mkvmerge"
                                             << "\"$REAL\" \"$@\"; if /bin/grep -q fix-bitstream \"${1#@}\"; "
                                                "then echo 'Error: simulated'; exit 2; fi"
                                             << "mux"
                                             << "mkvmerge failed (exit code 2): simulated"
                                             << "short";

    // Each real tool refuses a call with its own words, which the failure line quotes.
    const auto onlyWhen = [](const QString &option, const QString &extra) {
        return QStringLiteral("if /bin/grep -q -- '%1' \"${1#@}\"; then exec \"$REAL\" \"$@\" %2; fi; "
                              "exec \"$REAL\" \"$@\"")
            .arg(option, extra);
    };
    QTest::newRow("mkvinfo refuses") << "mkvinfo"
                                     << "exec \"$REAL\" \"$@\" second.mkv"
                                     << "analyse"
                                     << "mkvinfo failed (exit code 2): Only one source file is allowed."
                                     << "short";
    QTest::newRow("mkvmerge identification refuses")
        << "mkvmerge"
        << "case \" $* \" in *' -J '*) exec \"$REAL\" \"$@\" --bogus ;; esac; exec \"$REAL\" \"$@\""
        << "analyse"
        << "mkvmerge failed (exit code 2): The argument '--bogus' is not allowed in identification mode."
        << "short";
    QTest::newRow("mediainfo refuses") << "mediainfo"
                                       << "exec \"$REAL\" --bogus \"$@\""
                                       << "analyse"
                                       << "MediaInfo failed (exit code 1): Option not known"
                                       << "short";
    QTest::newRow("mkvmerge split refuses")
        << "mkvmerge" << onlyWhen("parts-frames", "missing.mkv") << "split"
        << "mkvmerge failed (exit code 2): The file 'missing.mkv' could not be opened for reading"
        << "short";
    QTest::newRow("mkvmerge mux refuses")
        << "mkvmerge" << onlyWhen("fix-bitstream", "missing.mkv") << "mux"
        << "mkvmerge failed (exit code 2): The file 'missing.mkv' could not be opened for reading"
        << "short";
    QTest::newRow("mkvextract refuses") << "mkvextract"
                                        << "exec \"$REAL\" --bogus \"$@\""
                                        << "audio"
                                        << "mkvextract failed (exit code 2): Unknown mode '--bogus'."
                                        << "short";
    QTest::newRow("x264 refuses") << "x264"
                                  << "exec \"$REAL\" \"$@\" --preset nonsense"
                                  << "encode"
                                  << "x264 failed (exit code 255): invalid preset 'nonsense'"
                                  << "short";
    QTest::newRow("ffmpeg refuses") << "ffmpeg"
                                    << "exec \"$REAL\" \"$@\" -bogus"
                                    << "audio"
                                    << "the audio cut of track 1 failed: ffmpeg failed (exit code 1): "
                                       "Error splitting the argument list: Option not found"
                                    << "short flac";
}

void TestCutJob::failingTool()
{
    QFETCH(QString, tool);
    QFETCH(QString, script);
    QFETCH(QString, stage);
    QFETCH(QString, reason);
    QFETCH(QString, source);
    if (!m_sources.contains(source)) {
        // The short source with its audio in FLAC, which ffmpeg cuts.
        Source flac = m_sources["short"];
        flac.path = m_dir.filePath("short flac.mkv");
        const QString made = m_dir.filePath("short flac.ffmpeg.mkv");
        QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-y", "-i", m_sources["short"].path, "-map", "0",
                                          "-c:v", "copy", "-c:a", "flac", made}));
        QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", flac.path, made}));
        m_sources.insert(source, flac);
    }
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    const QString tools = ToolFolder::make(m_dir.filePath("tools-" + name), tool, script);
    QVERIFY(!tools.isEmpty());
    CutJobSettings settings;
    const Run run = runWithTools(tools, "failing-" + name, Cuts{{5, 40}}, &settings, QString(), source);
    const QString &output = settings.output;
    const QString &temp = settings.tempFolder;
    QCOMPARE(run.status, CutJob::Status::Failed);
    QVERIFY(!run.refused);
    QVERIFY(!run.reason.isEmpty());
    // The failure names the tool and quotes what it said.
    QVERIFY2(run.reason.contains(reason), qPrintable(run.reason));
    QVERIFY2(stage.split('|').contains(run.failedStage), qPrintable(run.failedStage));
    QVERIFY(!run.stages.contains("deliver"));
    QVERIFY2(!QFile::exists(output), "nothing is left in the output path");
    QCOMPARE(QDir(QFileInfo(output).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(childProcesses().isEmpty());
}

void TestCutJob::abortInEveryStage_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("script"); // makes the stage's call slow, so that the abort finds it running

    // The sleep runs in a child of the tool's own, as real tools run helpers.
    const QString slow = QStringLiteral("/bin/sleep 30 & wait $!; exec \"$REAL\" \"$@\"");
    const auto slowWhen = [](const QString &option) {
        return QStringLiteral("if /bin/grep -q -- '%1' \"${1#@}\"; then /bin/sleep 30 & wait $!; fi; exec "
                              "\"$REAL\" \"$@\"")
            .arg(option);
    };
    QTest::newRow("analyse") << "analyse"
                             << "mkvinfo" << slow;
    QTest::newRow("split") << "split"
                           << "mkvmerge" << slowWhen("parts-frames");
    QTest::newRow("extract") << "extract"
                             << "mkvextract" << slow;
    QTest::newRow("encode") << "encode"
                            << "x264" << slow;
    QTest::newRow("audio") << "audio"
                           << "mkvmerge" << slowWhen("--no-video");
    QTest::newRow("mux") << "mux"
                         << "mkvmerge" << slowWhen("fix-bitstream");
}

void TestCutJob::abortInEveryStage()
{
    QFETCH(QString, stage);
    QFETCH(QString, tool);
    QFETCH(QString, script);
    const QString name = "abort-" + stage;
    const QString tools = ToolFolder::make(m_dir.filePath("tools-" + name), tool, script);
    QVERIFY(!tools.isEmpty());
    CutJobSettings settings;
    const Run run = runWithTools(tools, name, Cuts{{5, 40}}, &settings, stage);
    const QString &output = settings.output;
    const QString &temp = settings.tempFolder;
    // The audio runs beside the video's stages: the abort ends the stages of both.
    if (run.status != CutJob::Status::Aborted || !run.stages.contains(stage) ||
        run.stages.contains("deliver")) {
        for (const QString &line : qAsConst(run.log))
            qInfo("%s", qPrintable(line));
        QFAIL(qPrintable("not aborted in " + stage + ": " + run.stages.join(", ")));
    }
    // Ended within the grace period, not after the sleeping tool.
    QVERIFY2(run.elapsedMs < 25000, qPrintable(QString::number(run.elapsedMs)));
    QVERIFY(!QFile::exists(output));
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(childProcesses().isEmpty());
}

// Two edges are encoded at once: when one fails, the other is stopped and the job fails at once.
void TestCutJob::failedEncodeStopsTheOther()
{
    const QString tools = ToolFolder::make(
        m_dir.filePath("tools-failed-encode"), "x264",
        "case \"$*\" in *video-001*) exit 1 ;; esac; /bin/sleep 30 & wait $!; exec \"$REAL\" \"$@\"");
    QVERIFY(!tools.isEmpty());
    CutJobSettings settings;
    const Run run = runWithTools(tools, "failed-encode", Cuts{{5, 37}, {45, 58}}, &settings);
    const QString &output = settings.output;
    const QString &temp = settings.tempFolder;
    QCOMPARE(run.status, CutJob::Status::Failed);
    QCOMPARE(run.failedStage, QStringLiteral("encode"));
    QVERIFY2(run.log.filter("x264 call:").size() >= 2, "both encodes started");
    QVERIFY2(run.elapsedMs < 25000, qPrintable(QString::number(run.elapsedMs)));
    QVERIFY(!QFile::exists(output));
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(childProcesses().isEmpty());
}

// A source whose audio track lacks its UID: mkvmerge warns while it reads it, and the job, whose
// output is right, ends with that warning, said once.
void TestCutJob::toolWarningsEndTheJobWithWarnings()
{
    QFile original(m_sources["short"].path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    // The second TrackUID element (ID 73 C5, eight bytes) becomes a Void element of the same size.
    const QByteArray trackUid("\x73\xC5\x88", 3);
    const int audioUid = bytes.indexOf(trackUid, bytes.indexOf(trackUid) + 1);
    QVERIFY(audioUid > 0);
    bytes.replace(audioUid, 11, QByteArray("\xEC\x89", 2) + QByteArray(9, '\0'));
    const QString folder = freshFolder(QStringLiteral("warned"));
    CutJobSettings settings;
    settings.source = folder + "/no uid.mkv";
    QFile source(settings.source);
    QVERIFY(source.open(QIODevice::WriteOnly) && source.write(bytes) == bytes.size());
    source.close();
    settings.cuts = rangesOf(Cuts{{5, 40}});
    settings.output = folder + "/out.mkv";
    settings.tempFolder = folder;
    const Run run = runJob(settings);
    QVERIFY2(run.status == CutJob::Status::DoneWithWarnings,
             qPrintable(run.reason + "\n" + run.log.join('\n')));
    QVERIFY(run.checked && run.report.passed);
    const QStringList warned = run.warnings.filter("missing its track UID");
    QCOMPARE(warned.size(), 1);
    QVERIFY2(warned.first().startsWith("mkvmerge warning: "), qPrintable(warned.first()));
    // The group from key frame 16 is copied whole.
    const QStringList md5s = TestMedia::frameMd5s(settings.output);
    QCOMPARE(md5s.size(), 35);
    QCOMPARE(md5s.mid(11, 16), m_sources["short"].md5s.mid(16, 16));
}

QTEST_GUILESS_MAIN(TestCutJob)
void TestCutJob::audioEndingBeforeTheVideo_data()
{
    QTest::addColumn<QString>("codec"); // the source's audio: ffmpeg's codec
    QTest::addColumn<Cuts>("cuts");
    QTest::addColumn<bool>("leftOut"); // nothing of the audio lies inside the kept times

    // The audio ends at 1.6 s (frame 40).
    QTest::newRow("audio ends inside the cut") << "copy" << Cuts{{5, 60}} << false;
    QTest::newRow("a cut after the audio's end") << "copy" << Cuts{{5, 20}, {45, 60}} << false;
    QTest::newRow("every cut after the audio's end") << "copy" << Cuts{{45, 60}} << true;
    QTest::newRow("every cut after the end of a FLAC track") << "flac" << Cuts{{45, 60}} << true;
}

void TestCutJob::audioEndingBeforeTheVideo()
{
    // The output keeps the audio the source has over the kept times, and its check expects no more;
    // a track with nothing there is left out, named in a warning.
    QFETCH(QString, codec);
    QFETCH(Cuts, cuts);
    QFETCH(bool, leftOut);
    const QString name = "short audio " + codec;
    const QString source = m_dir.filePath(name + ".mkv");
    const QString video = m_dir.filePath(name + ".video.mkv");
    const QString audio = m_dir.filePath(name + ".audio.mka");
    const QString original = m_sources["short"].path;
    if (!QFile::exists(source)) {
        QVERIFY(TestMedia::run("ffmpeg",
                               {"-v", "error", "-y", "-i", original, "-map", "0:v", "-c", "copy", video}));
        QVERIFY(TestMedia::run(
            "ffmpeg", {"-v", "error", "-y", "-i", original, "-map", "0:a", "-t", "1.6", "-c", codec, audio}));
        QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", source, video, audio}));
    }
    const double audioEnd = TestMedia::streamDuration(source, "a");
    QVERIFY2(audioEnd < 1.7, qPrintable(QString::number(audioEnd)));

    CutJobSettings settings;
    settings.source = source;
    settings.cuts = rangesOf(cuts);
    settings.output = freshFolder(name + " out") + "/out.mkv";
    settings.tempFolder = freshFolder(name + " temp");
    const Run run = runJob(settings);
    QVERIFY2(run.status == (leftOut ? CutJob::Status::DoneWithWarnings : CutJob::Status::DoneOk),
             qPrintable(run.reason + "\n" + run.warnings.join('\n')));
    QVERIFY(run.checked && run.report.passed);
    QVERIFY(TestMedia::streamDuration(settings.output, "v") >= wantedFrames(cuts).size() / 25.0 - 0.01);
    QByteArray streams;
    QVERIFY(TestMedia::run(
        "ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", settings.output},
        &streams));
    if (leftOut) {
        // Matroska would carry the track empty at best: it is left out, and the report says so.
        QCOMPARE(streams.trimmed(), QByteArray("video"));
        QCOMPARE(run.warnings.filter(QRegularExpression("audio track 1 .*is left out")).size(), 1);
        const auto dropped = std::find_if(run.report.tracks.cbegin(), run.report.tracks.cend(),
                                          [](const VerifyTrackResult &track) { return track.sourceId == 1; });
        QVERIFY(dropped != run.report.tracks.cend() && dropped->dropped);
        return;
    }
    QCOMPARE(streams.count("audio"), 1);
    double keptAudio = 0;
    for (const auto &cut : cuts)
        keptAudio += qMax(0.0, qMin(cut.second / 25.0, audioEnd) - cut.first / 25.0);
    const double kept = TestMedia::streamDuration(settings.output, "a");
    QVERIFY2(qAbs(kept - keptAudio) <= 1024.0 / 48000.0 + 1 / 25.0,
             qPrintable(QStringLiteral("audio %1 s of %2 s").arg(kept).arg(audioEnd)));
}

void TestCutJob::segmentTitleAndTags_data()
{
    QTest::addColumn<QStringList>("audio"); // ffmpeg options for the source's audio
    QTest::newRow("no audio") << QStringList{"-an"};
    QTest::newRow("AAC, cut by mkvmerge with the segment's tags") << QStringList{"-c:a", "copy"};
    QTest::newRow("FLAC, cut by ffmpeg") << QStringList{"-c:a", "flac"};
}

void TestCutJob::segmentTitleAndTags()
{
    QFETCH(QStringList, audio);
    // The segment's title and its own tags (those that target no track) reach the output once.
    const QString folder = freshFolder(QStringLiteral("segment %1").arg(QTest::currentDataTag()));
    const QString tags = folder + "/tags.xml";
    QFile file(tags);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?><Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>"
               "<Simple><Name>TITLE</Name><String>Le &lt;film&gt; &amp; co</String></Simple>"
               "<Simple><Name>ENCODER_SETTINGS</Name><String>crf=23</String></Simple></Tag></Tags>");
    file.close();
    const QString remuxed = folder + "/ffmpeg.mkv";
    QVERIFY(TestMedia::run(
        "ffmpeg", QStringList{"-v", "error", "-y", "-i", m_sources["short"].path, "-map", "0", "-c:v", "copy"}
                      << audio << remuxed));
    const QString source = folder + "/source.mkv";
    const QString title = QStringLiteral("Mon \"film\" (2)");
    QVERIFY(
        TestMedia::run("mkvmerge", {"-q", "-o", source, "--title", title, "--global-tags", tags, remuxed}));
    const auto segment = [](const QString &path) {
        QByteArray out;
        TestMedia::run("mkvmerge", {"-J", path}, &out);
        const QJsonObject json = QJsonDocument::fromJson(out).object();
        int entries = 0;
        for (const QJsonValue &tag : json.value("global_tags").toArray())
            entries += tag.toObject().value("num_entries").toInt();
        return qMakePair(
            json.value("container").toObject().value("properties").toObject().value("title").toString(),
            entries);
    };
    QCOMPARE(segment(source).first, title);
    QVERIFY(segment(source).second >= 2);

    CutJobSettings settings;
    settings.source = source;
    settings.cuts = rangesOf(Cuts{{5, 40}});
    settings.output = folder + "/out.mkv";
    settings.tempFolder = folder;
    const Run run = runJob(settings);
    QVERIFY2(run.status == CutJob::Status::DoneOk, qPrintable(run.reason + "\n" + run.log.join('\n')));
    QCOMPARE(segment(settings.output), segment(source));
    QByteArray written;
    TestMedia::run("mkvextract", {settings.output, "tags", "-"}, &written);
    QVERIFY2(written.contains("<String>Le &lt;film&gt; &amp; co</String>") && written.contains("crf=23"),
             written.constData());
}

void TestCutJob::lossyAudioInSync_data()
{
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("frameSamples"); // the codec's largest frame at 48 kHz
    QTest::newRow("AAC") << "aac" << QStringList{"-b:a", "96k"} << 1024;
    QTest::newRow("AC-3") << "ac3" << QStringList{"-b:a", "128k"} << 1536;
    QTest::newRow("E-AC-3") << "eac3" << QStringList{"-b:a", "128k"} << 1536;
    QTest::newRow("DTS") << "dca" << QStringList{"-strict", "-2", "-b:a", "768k"} << 512;
    QTest::newRow("MP2") << "mp2" << QStringList{"-b:a", "128k"} << 1152;
    QTest::newRow("MP3") << "libmp3lame" << QStringList{"-b:a", "96k"} << 1152;
    QTest::newRow("Opus") << "libopus" << QStringList{"-b:a", "64k"} << 960;
    QTest::newRow("Vorbis") << "libvorbis" << QStringList{"-q:a", "3"} << 2048;
}

void TestCutJob::lossyAudioInSync()
{
    QFETCH(QString, encoder);
    QFETCH(QStringList, options);
    QFETCH(int, frameSamples);
    QByteArray encoders;
    TestMedia::run("ffmpeg", {"-hide_banner", "-encoders"}, &encoders);
    if (!encoders.contains(" " + encoder.toLatin1() + " "))
        QSKIP("ffmpeg here cannot encode it");
    // Tone bursts at 0.5, 1.5, 2.5 and 3.5 s: where each lands in the output tells the sync.
    const QString folder = freshFolder(QStringLiteral("lossy %1").arg(QTest::currentDataTag()));
    const QString made = folder + "/ffmpeg.mkv";
    QVERIFY(TestMedia::run(
        "ffmpeg",
        burstSourceArguments({"aevalsrc=0.5*sin(2*PI*440*t)*between(mod(t\\,1)\\,0.5\\,0.6):s=48000"}, "4")
            << testVideoCodec(25) << "-c:a" << encoder << options << made));
    const QString source = folder + "/source.mkv";
    QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", source, made}));

    CutJobSettings settings;
    settings.source = source;
    settings.cuts = rangesOf(Cuts{{10, 40}, {55, 90}});
    settings.output = folder + "/out.mkv";
    settings.tempFolder = folder;
    const Run run = runJob(settings);
    QVERIFY2(run.status == CutJob::Status::DoneOk, qPrintable(run.reason + "\n" + run.log.join('\n')));

    const QList<int> shifts = burstShifts(source, settings.output, 0);
    QCOMPARE(shifts.size(), 4);
    qInfo("%s: bursts moved by%s", QTest::currentDataTag(), qPrintable(shiftText(shifts)));
    for (const int ms : shifts)
        QVERIFY2(qAbs(ms) <= 1000.0 * frameSamples / 48000,
                 qPrintable("bursts moved by" + shiftText(shifts)));
}

void TestCutJob::manyCutsKeepAudioInSync()
{
    // A tone burst every 0.64 s (30 AAC packets: every join meets the packets alike), ten cuts each
    // keeping frames 5 to 10 of its 16 (0.2 to 0.44 s, the burst at 0.3 s): at every join the last
    // packet of a range and the first of the next overlap, and no join may delay the audio after it.
    const int periods = 10;
    const QString folder = freshFolder(QStringLiteral("many cuts"));
    const QString made = folder + "/ffmpeg.mkv";
    QVERIFY(TestMedia::run(
        "ffmpeg",
        burstSourceArguments({"aevalsrc=0.5*sin(2*PI*440*t)*between(mod(t\\,0.64)\\,0.3\\,0.36):s=48000"},
                             QString::number(0.64 * periods))
            << testVideoCodec(16) << QStringList{"-c:a", "aac", "-b:a", "96k", made}));
    const QString source = folder + "/source.mkv";
    QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", source, made}));

    Cuts cuts;
    for (int k = 0; k < periods; ++k)
        cuts << qMakePair(16 * k + 5, 16 * k + 11);
    CutJobSettings settings;
    settings.source = source;
    settings.cuts = rangesOf(cuts);
    settings.output = folder + "/out.mkv";
    settings.tempFolder = folder;
    const Run run = runJob(settings);
    QVERIFY2(run.status == CutJob::Status::DoneOk, qPrintable(run.reason + "\n" + run.log.join('\n')));

    // Each burst moves as its range's first frame did, within one AAC frame, at every join alike.
    const QList<double> in = burstOnsets(source, 0);
    const QList<double> out = burstOnsets(settings.output, 0);
    const QList<int> sourceTimes = framePresentationTimes(source);
    const QList<int> outputTimes = framePresentationTimes(settings.output);
    QCOMPARE(in.size(), periods);
    QCOMPARE(out.size(), periods);
    QCOMPARE(outputTimes.size(), 6 * periods);
    QList<int> shifts;
    for (int k = 0; k < periods; ++k) {
        const double moved = (sourceTimes.at(16 * k + 5) - outputTimes.at(6 * k)) / 1000.0;
        shifts << qRound((out.at(k) - (in.at(k) - moved)) * 1000);
    }
    qInfo("bursts moved by%s", qPrintable(shiftText(shifts)));
    for (const int ms : shifts)
        QVERIFY2(qAbs(ms) <= 1000.0 * 1024 / 48000, qPrintable("bursts moved by" + shiftText(shifts)));
}

void TestCutJob::lossyTracksInSync()
{
    // Two tracks of different packet lengths, the second laced by mkvmerge: each is cut on its own
    // packets and keeps its place, language and order.
    QByteArray encoders;
    TestMedia::run("ffmpeg", {"-hide_banner", "-encoders"}, &encoders);
    if (!encoders.contains(" libvorbis "))
        QSKIP("ffmpeg here cannot encode Vorbis");
    const QString folder = freshFolder(QStringLiteral("two lossy tracks"));
    const QString made = folder + "/ffmpeg.mkv";
    const QString bursts = "aevalsrc=0.5*sin(2*PI*440*t)*between(mod(t\\,1)\\,0.5\\,0.6):s=48000";
    QVERIFY(TestMedia::run(
        "ffmpeg", burstSourceArguments({bursts, bursts}, "4")
                      << QStringList{"-map", "0:v", "-map", "1:a", "-map", "2:a"} << testVideoCodec(25)
                      << QStringList{"-c:a:0", "ac3", "-c:a:1", "libvorbis", "-metadata:s:a:0",
                                     "language=ger", "-metadata:s:a:1", "language=fre", made}));
    const QString source = folder + "/source.mkv";
    QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", source, made}));

    CutJobSettings settings;
    settings.source = source;
    settings.cuts = rangesOf(Cuts{{10, 40}, {55, 90}});
    settings.output = folder + "/out.mkv";
    settings.tempFolder = folder;
    const Run run = runJob(settings);
    QVERIFY2(run.status == CutJob::Status::DoneOk, qPrintable(run.reason + "\n" + run.log.join('\n')));

    QByteArray json;
    QVERIFY(TestMedia::run("mkvmerge", {"-J", settings.output}, &json));
    const QJsonArray tracks = QJsonDocument::fromJson(json).object().value("tracks").toArray();
    QCOMPARE(tracks.size(), 3);
    QCOMPARE(tracks.at(1).toObject().value("codec").toString(), QString("AC-3"));
    QCOMPARE(tracks.at(1).toObject().value("properties").toObject().value("language").toString(),
             QString("ger"));
    QCOMPARE(tracks.at(2).toObject().value("codec").toString(), QString("Vorbis"));
    QCOMPARE(tracks.at(2).toObject().value("properties").toObject().value("language").toString(),
             QString("fre"));
    const QList<int> frameMs{32, 43}; // the codecs' largest packets
    for (int stream = 0; stream < 2; ++stream) {
        const QList<int> shifts = burstShifts(source, settings.output, stream);
        QCOMPARE(shifts.size(), 4);
        qInfo("track %d: bursts moved by%s", stream, qPrintable(shiftText(shifts)));
        for (const int ms : shifts)
            QVERIFY2(qAbs(ms) <= frameMs.at(stream), qPrintable("bursts moved by" + shiftText(shifts)));
    }
}

#include "tst_cut_job.moc"
