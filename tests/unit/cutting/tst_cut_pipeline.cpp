/*
 * Builds small test videos once with ffmpeg and mkvmerge and analyses them with the analysers the
 * window uses. Then, per data row, it runs each cut stage on the real tools, waiting for every
 * runner's finished signal through a QSignalSpy. initTestCase fills m_sources with five sources,
 * each carrying its decoded frames, per-frame MD5s and analysed settings. Each row of cut reads
 * one source by name and works in its own folder under the shared temporary directory. The checks
 * map every output frame back to its source frame: frames of kept pieces must match by MD5,
 * re-encoded ones by PSNR, and stream durations must fit the frame count.
 */
#include "analysers/h264_parser.h"
#include "analysers/media_info_analyser.h"
#include "analysers/mkv_info_source_analyser.h"
#include "common/helpers.h"
#include "cutting/cut_executor.h"
#include "cutting/cut_planner.h"
#include "runners/mkv_merger.h"
#include "runners/mkv_split_caller.h"
#include "runners/mkv_video_extractor.h"
#include "runners/tool_locator.h"
#include "runners/x264_caller.h"
#include "test_media.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// A whole cut without the window: analysis, plan, video split, extraction of the kept
// pieces, h264_parse, segment scripts, x264 through our frame server, audio cut and final
// mux, in the order of the job's stages. The output must hold exactly the frames of the cuts: copied
// frames bit-identical, re-encoded edges close to their source frames, audio in sync.
class TestCutPipeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cut_data();
    void cut();

private:
    // Everything a row needs about one source, filled once by makeSource and analyse, then copied
    // into m_sources.
    struct Source
    {
        QString path;
        // Decoded yuv420p frames indexed by source frame number, the reference for the PSNR
        // checks.
        QList<QByteArray> frames;
        // One MD5 per source frame, the reference for copied frames.
        QStringList md5s;
        // What the mkvinfo and MediaInfo analysers report, as the window keeps it.
        QStringList keyFrames;
        int frameCount = 0;
        double fps = 0;
        // Set when MediaInfo reports a scan other than progressive and MBAFF. It is handed to the
        // merger.
        bool interlacedNotMbaff = false;
        // Holds the mkvinfo and MediaInfo values. Each cut row works on a copy and adds the
        // h264_parse values to it.
        EncoderSettings settings;
    };
    // Returns false on any tool failure or count mismatch, so initTestCase stops at its QVERIFY.
    bool makeSource(const QString &name, Source *source, const TestMedia::SourceOptions &options,
                    const QStringList &forcedKeyTimes = {});
    // Static, so it only reaches the source through its argument. The lambdas it connects write
    // into *source.
    static bool analyse(Source *source);

    QTemporaryDir m_dir;
    QMap<QString, Source> m_sources;
};

namespace {

// Raw frames are sliced by these sizes, so every source must be made at 320x240.
const int s_width = 320;
const int s_height = 240;

QList<QByteArray> decodeFrames(const QString &path)
{
    QByteArray raw;
    TestMedia::run("ffmpeg",
                   {"-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                    "-pix_fmt", "yuv420p", "-"},
                   &raw);
    // A yuv420p frame is a full luma plane plus two quarter-size chroma planes: 320*240*1.5 =
    // 115200 bytes. A trailing partial frame is dropped.
    const int size = s_width * s_height * 3 / 2;
    QList<QByteArray> frames;
    for (int at = 0; at + size <= raw.size(); at += size)
        frames << raw.mid(at, size);
    return frames;
}

// Uses the mean squared error over every byte, indexing b by a's length, so b must be at least as
// long. Identical frames get 99 instead of an infinite value. An MSE of 6.5 gives
// 10*log10(65025/6.5) ≈ 40.0 dB, the bound used in cut.
double psnr(const QByteArray &a, const QByteArray &b)
{
    double sum = 0;
    for (int i = 0; i < a.size(); ++i) {
        const int d = static_cast<unsigned char>(a.at(i)) - static_cast<unsigned char>(b.at(i));
        sum += d * d;
    }
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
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
        // Only the first CSV field is the time. Blank lines, such as the one after the final line
        // break, are skipped.
        const QByteArray value = line.split(',').first().trimmed();
        if (!value.isEmpty())
            times << value.toInt();
    }
    return times;
}

int waitFor(QSignalSpy *finished)
{
    // An emission already recorded is taken without waiting. After 300 s the function returns
    // -100, which fails every comparison against 0. takeFirst removes the entry, so one spy serves
    // a whole loop of runs.
    if (finished->isEmpty() && !finished->wait(300000))
        return -100;
    return finished->takeFirst().at(0).toInt();
}

QList<int> wantedFrames(const QStringList &cuts)
{
    QList<int> frames;
    for (const QString &cut : cuts) {
        // Cuts are half-open, so "5-17" adds frames 5..16. Rows are appended in list order, which
        // is the order the output holds them.
        for (int f = cut.section('-', 0, 0).toInt(); f < cut.section('-', 1, 1).toInt(); ++f)
            frames << f;
    }
    return frames;
}

} // namespace

bool TestCutPipeline::makeSource(const QString &name, Source *source, const TestMedia::SourceOptions &options,
                                 const QStringList &forcedKeyTimes)
{
    source->path = m_dir.filePath(name + ".mkv");
    if (forcedKeyTimes.isEmpty()) {
        if (!TestMedia::makeSource(source->path, options))
            return false;
    } else {
        // Key frames where a scene cut would put them: at the given times only.
        const QString raw = source->path + ".ffmpeg.mkv";
        // The duration (frames - 0.25)/25 stops just before frame number frames: for 200 frames it
        // is 7.99 s, so frame 199 at 7.96 s is the last. keyint=1000 and scenecut=0 leave the
        // forced times as the only key frames.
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
            !TestMedia::run("mkvmerge", {"-q", "-o", source->path, raw}))
            return false;
        // Only the mkvmerge output is kept as the source.
        QFile::remove(raw);
    }
    source->frames = decodeFrames(source->path);
    source->md5s = TestMedia::frameMd5s(source->path);
    // The decoded frames and the MD5s must each number exactly options.frames, and the analysis
    // must succeed.
    if (source->frames.size() != options.frames || source->md5s.size() != options.frames || !analyse(source))
        return false;
    // mkvinfo lists key frames in decoding order; for these closed GOPs that is the display index.
    return CutPlanner::keyFrameNumbers(source->keyFrames) == TestMedia::keyFrames(source->path) &&
           source->frameCount == options.frames;
}

bool TestCutPipeline::analyse(Source *source)
{
    // mkvinfo runs first because its key-frame count is needed for the average key-frame distance
    // that joins MediaInfo's values.
    MkvInfoSourceAnalyser mkvInfo;
    connect(&mkvInfo, &MkvInfoSourceAnalyser::keyFrameInfos,
            [source](const QStringList &list) { source->keyFrames = list; });
    connect(&mkvInfo, &MkvInfoSourceAnalyser::frameCount,
            [source](int count) { source->frameCount = count; });
    connect(&mkvInfo, &MkvInfoSourceAnalyser::fps, [source](double fps) { source->fps = fps; });
    QSignalSpy mkvInfoDone(&mkvInfo, &MkvInfoSourceAnalyser::finished);
    mkvInfo.analyse(source->path);
    // A timeout after 120 s or an empty key-frame list counts as failure.
    if (!mkvInfoDone.wait(120000) || source->keyFrames.isEmpty())
        return false;

    EncoderSettings &s = source->settings;
    s.fps = source->fps;
    // Integer division: 250 frames with 10 key frames gives 25.
    s.averageKeyFrameDistance = source->frameCount / source->keyFrames.size();
    MediaInfoAnalyser mediaInfo;
    connect(&mediaInfo, &MediaInfoAnalyser::avcProfileLevel,
            [&s](const QString &pl) { s.profileLevel = pl; });
    connect(&mediaInfo, &MediaInfoAnalyser::x264Settings, [&s](const QString &x) { s.x264Settings = x; });
    connect(&mediaInfo, &MediaInfoAnalyser::refframes, [&s](int refs) { s.refFrames = refs; });
    connect(&mediaInfo, &MediaInfoAnalyser::cabac, [&s](bool cabac) { s.cabac = cabac; });
    connect(&mediaInfo, &MediaInfoAnalyser::aspectRatio, [&s](double aspect) { s.aspectRatio = aspect; });
    connect(&mediaInfo, &MediaInfoAnalyser::minKeyInt, [&s](const QString &min) { s.minKeyInt = min; });
    connect(&mediaInfo, &MediaInfoAnalyser::maxKeyInt, [&s](const QString &max) { s.maxKeyInt = max; });
    connect(&mediaInfo, &MediaInfoAnalyser::interlaced, [source](const QString &scan) {
        // The window's mapping: MBAFF is coded as frames and cut as "tff".
        source->settings.scanOrder = scan == QLatin1String("MBAFF") ? QStringLiteral("tff") : scan;
        source->interlacedNotMbaff = scan != QLatin1String("progressive") && scan != QLatin1String("MBAFF");
    });
    QSignalSpy mediaInfoDone(&mediaInfo, &MediaInfoAnalyser::finished);
    mediaInfo.analyse(source->path);
    // The first argument of finished is the result, and a negative value means MediaInfo failed.
    if (!mediaInfoDone.wait(120000) || mediaInfoDone.first().first().toInt() < 0)
        return false;
    qInfo("%s: %d frames, %d key frames, %s, %s, x264 settings \"%s\"", qPrintable(fileNameOf(source->path)),
          source->frameCount, int(source->keyFrames.size()), qPrintable(s.profileLevel),
          qPrintable(s.scanOrder), qPrintable(s.x264Settings));
    return true;
}

void TestCutPipeline::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // x264 reads frames through the frame server and the scripts load the source plugin, so both
    // must be built.
    QVERIFY2(QFile::exists(ToolLocator::frameServerLibrary()), "the frame server is not built");
    QVERIFY2(QFile::exists(ToolLocator::sourcePlugin()), "the source plugin is not built");

    TestMedia::SourceOptions options;
    options.width = s_width;
    options.height = s_height;
    // 250 frames with a key frame every 25, as the comparison below requires.
    options.frames = 250;
    options.gop = 25;
    options.bframes = 3;
    options.sceneCut = false;
    Source regular;
    QVERIFY(makeSource("regular", &regular, options));
    QCOMPARE(CutPlanner::keyFrameNumbers(regular.keyFrames),
             (QList<int>{0, 25, 50, 75, 100, 125, 150, 175, 200, 225}));
    m_sources["regular"] = regular;

    // The same stream without the encoder's settings (SEI removed): the edges then get the
    // options built from MediaInfo and h264_parse values instead of the translated settings.
    Source plain = regular;
    // The copy keeps regular's frames, MD5s and key frames; only the path and the settings are
    // redone.
    plain.path = m_dir.filePath("plain.mkv");
    const QString stripped = m_dir.filePath("plain.ffmpeg.mkv");
    // A stream copy with one unit type filtered out. The identical MD5s below show the pictures
    // are unchanged.
    QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-y", "-i", regular.path, "-map", "0", "-c", "copy",
                                      "-bsf:v", "filter_units=remove_types=6", stripped}));
    QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", plain.path, stripped}));
    // Cleared first, so nothing of regular's settings survives into the new analysis.
    plain.settings = EncoderSettings();
    QVERIFY(analyse(&plain));
    QVERIFY(plain.settings.x264Settings.isEmpty());
    QCOMPARE(TestMedia::frameMd5s(plain.path), regular.md5s);
    m_sources["plain"] = plain;

    // options keeps width, height, sceneCut and the other earlier values; only the fields set here
    // change per source.
    options.frames = 200;
    options.bframes = 2;
    Source irregular;
    // At 25 fps these times fall on frames 0, 7, 30, 31, 60, 97, 140 and 175 (for example 0.28 s ×
    // 25 = 7), including two adjacent key frames.
    QVERIFY(makeSource("irregular", &irregular, options,
                       {"0", "0.28", "1.2", "1.24", "2.4", "3.88", "5.6", "7"}));
    QCOMPARE(CutPlanner::keyFrameNumbers(irregular.keyFrames), (QList<int>{0, 7, 30, 31, 60, 97, 140, 175}));
    m_sources["irregular"] = irregular;

    options.frames = 150;
    options.gop = 30;
    options.tff = true;
    Source interlaced;
    QVERIFY(makeSource("interlaced", &interlaced, options));
    m_sources["interlaced"] = interlaced;

    options.frames = 120;
    options.gop = 24;
    options.tff = false;
    // 24000/1001 is about 23.976 fps, so frame times are not whole milliseconds.
    options.rate = QStringLiteral("24000/1001");
    Source film;
    QVERIFY(makeSource("film", &film, options));
    m_sources["film"] = film;
}

void TestCutPipeline::cut_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("cuts");

    // In 250 frames with key frames every 25: 5-17 lies inside the first group, 30-62 spans
    // groups, 70-124 holds whole groups that can be copied, and 212-250 runs to the last frame.
    QTest::newRow("groups, spans, kept middle, cut to the end")
        << "regular" << QStringList{"5-17", "30-62", "70-124", "150-200", "212-250"};
    // 0-40 starts at frame 0, 100-101 is a single frame, and 149-151 holds the frames on both
    // sides of key frame 150.
    QTest::newRow("from frame 0, one frame, across a key frame")
        << "regular" << QStringList{"0-40", "100-101", "149-151", "175-199"};
    QTest::newRow("no encoder settings")
        << "plain" << QStringList{"5-17", "30-62", "70-124", "150-200", "212-250"};
    // 29-32 covers the adjacent key frames 30 and 31. 50-140 ends at key frame 140, which stays
    // kept, and 141-180 starts right after it.
    QTest::newRow("irregular groups")
        << "irregular" << QStringList{"2-8", "29-32", "50-140", "141-180", "190-200"};
    // 30-45 lies within the group from 25 to 50, so it holds no whole group.
    QTest::newRow("one cut inside one group") << "regular" << QStringList{"30-45"};
    // At 23.976 fps, 100-120 runs to the last of the 120 frames.
    QTest::newRow("23.976 fps") << "film" << QStringList{"3-30", "47-97", "100-120"};
    QTest::newRow("interlaced tff") << "interlaced" << QStringList{"10-40", "60-121", "125-150"};
}

void TestCutPipeline::cut()
{
    QFETCH(QString, source);
    QFETCH(QStringList, cuts);
    const Source &src = m_sources[source];
    const double fps = src.fps;
    EncoderSettings settings = src.settings;
    const QString job = QTest::currentDataTag();
    // Blanks and quotes in the folder: option files, scripts and calls must carry them unchanged.
    const QString temp = m_dir.filePath(QString::number(qHash(job)) + " \"temp\"");
    QVERIFY(QDir().mkpath(temp));
    const QString output = m_dir.filePath(QString::number(qHash(job)) + "_out.mkv");
    QStringList log;
    const InfoSink info = [&log](const QString &line) { log << line; };

    // Planning, as when the viewer has committed the cut list.
    CutPlanner planner(src.keyFrames, src.frameCount, fps, info);
    planner.collectCutList(cuts);
    planner.buildTrimsAndVideoParts(src.path);

    // Video split.
    MkvSplitCaller videoSplitter;
    QSignalSpy splitDone(&videoSplitter, &MkvSplitCaller::finished);
    // The same runner later splits the audio with true and the audio cuts. Here it gets the
    // planned video parts.
    videoSplitter.split(src.path, output, planner.mkvVideoParts(), temp, false);
    QCOMPARE(waitFor(&splitDone), 0);
    const QStringList splitFiles = videoSplitter.writtenFiles();
    // One written file per planned part, as handleSplitFiles expects.
    QCOMPARE(splitFiles.size(), planner.mkvVideoParts().size());

    // Split-file handling and extraction of the kept pieces.
    CutExecutor executor(info);
    executor.prepare(planner.trimList(), planner.trimFrameCounts(), src.path, output, temp,
                     settings.scanOrder);
    QVERIFY2(executor.handleSplitFiles(splitFiles), qPrintable(executor.lastError()));
    MkvVideoExtractor extractor;
    QSignalSpy extracted(&extractor, &MkvVideoExtractor::finished);
    CutExecutor::ExtractStep step = executor.extractNextVideo();
    // Each kept piece is extracted in turn. The loop ends on the first step of another kind, which
    // decides whether h264_parse runs.
    for (; step.action == CutExecutor::ExtractStep::ExtractVideo; step = executor.extractNextVideo()) {
        // The executor lists step.rawFile among the video files, so the extractor must write
        // exactly there.
        QCOMPARE(MkvVideoExtractor::outputPath(step.file, temp), step.rawFile);
        extractor.extract(step.file, "0", "264", temp);
        QCOMPARE(waitFor(&extracted), 0);
    }

    // h264_parse on the first raw video, when there is one; its values win as in the window.
    if (step.action == CutExecutor::ExtractStep::AnalyseFirstVideo) {
        H264Parser parser;
        connect(&parser, &H264Parser::refframes, [&settings](int value) { settings.refFrames = value; });
        connect(&parser, &H264Parser::weightedP, [&settings](int value) { settings.weightedP = value; });
        connect(&parser, &H264Parser::weightedB, [&settings](int value) { settings.weightedB = value; });
        connect(&parser, &H264Parser::bframes, [&settings](int value) { settings.bFrames = value; });
        connect(&parser, &H264Parser::qpMin, [&settings](int value) { settings.qpMin = value; });
        connect(&parser, &H264Parser::chromaOffset,
                [&settings](int value) { settings.chromaOffset = value; });
        QSignalSpy parsed(&parser, &H264Parser::finished);
        parser.analyse(step.file);
        QVERIFY(parsed.wait(60000));
    }

    // Segment encodes through the frame server.
    executor.createX264Calls(settings);
    X264Caller x264;
    QSignalSpy encoded(&x264, &X264Caller::finished);
    QSignalSpy x264Infos(&x264, &X264Caller::sendInfos);
    CutExecutor::EncodeCall call;
    // Calls run one at a time, since each finished emission is consumed before the next encode
    // starts.
    while (executor.takeNextEncodeCall(&call)) {
        QVERIFY(call.frames > 0);
        x264.encode(call.call, call.frames);
        const int result = waitFor(&encoded);
        // On failure, x264's own messages are printed before the comparison stops the row.
        if (result != 0) {
            for (const QList<QVariant> &line : qAsConst(x264Infos))
                qWarning() << line.first().toString();
        }
        QCOMPARE(result, 0);
    }

    // Audio cut and final mux.
    MkvSplitCaller audioSplitter;
    QSignalSpy audioDone(&audioSplitter, &MkvSplitCaller::finished);
    audioSplitter.split(src.path, output, planner.audioCuts(), temp, true);
    QCOMPARE(waitFor(&audioDone), 0);
    QStringList videoFiles = executor.videoFiles();
    // The executor lists kept raw files before re-encoded ones. The names carry the piece number,
    // so sorting restores piece order for the merge.
    std::sort(videoFiles.begin(), videoFiles.end());
    const bool interlaced = settings.scanOrder != QLatin1String("progressive");
    MkvMerger merger;
    QSignalSpy merged(&merger, &MkvMerger::finished);
    // Both true interlacing and MBAFF leave scanOrder non-progressive; interlacedNotMbaff tells
    // them apart for the merger.
    merger.merge(videoFiles, audioSplitter.writtenFiles(), {}, output, fps, interlaced,
                 src.interlacedNotMbaff);
    QCOMPARE(waitFor(&merged), 0);

    // The checks.
    QCOMPARE(TestMedia::decodeErrors(output), QString());
    const QList<int> wanted = wantedFrames(cuts);
    const QList<QByteArray> frames = decodeFrames(output);
    const QStringList md5s = TestMedia::frameMd5s(output);
    // The output must hold exactly the cut frames, no more and no fewer.
    QCOMPARE(frames.size(), wanted.size());
    QCOMPARE(md5s.size(), wanted.size());
    // Players show frames by their time stamps: these must follow the decoding order.
    const QList<int> times = framePresentationTimes(output);
    QCOMPARE(times.size(), wanted.size());
    // (Matroska keeps milliseconds: 1501.5 may be stored as 1501 or 1502.)
    for (int j = 0; j < times.size(); ++j)
        QVERIFY2(qAbs(times.at(j) - j * 1000 / fps) <= 1 && (j == 0 || times.at(j) > times.at(j - 1)),
                 qPrintable(QStringLiteral("output frame %1 is shown at %2 ms").arg(j).arg(times.at(j))));

    QList<QPair<int, int>> copiedRanges;
    const QMap<QString, QString> trims = planner.trimList();
    const QStringList parts = planner.mkvVideoParts();
    for (int i = 0; i < parts.size(); ++i) {
        // A single trim belongs to the one unnumbered split file. Otherwise each part's trim is
        // found under its numbered piece name.
        const QString trim =
            trims.size() == 1 ? trims.first() : trims.value(CutPlanner::pieceName(src.path, i + 1));
        // Only KEEP parts are copied. Their "a-b" part strings give the half-open source frame
        // range.
        if (trim == QLatin1String("KEEP"))
            copiedRanges << qMakePair(parts.at(i).section('-', 0, 0).toInt(),
                                      parts.at(i).section('-', 1, 1).toInt());
    }
    int copied = 0;
    double lowest = 99;
    // Output frame j shows source frame wanted[j], since the output holds the cut frames in order.
    for (int j = 0; j < wanted.size(); ++j) {
        const int f = wanted.at(j);
        bool isCopied = false;
        for (const auto &range : qAsConst(copiedRanges))
            isCopied = isCopied || (f >= range.first && f < range.second);
        if (isCopied) {
            ++copied;
            // Copied frames must be bit-identical to their source frames.
            QVERIFY2(md5s.at(j) == src.md5s.at(f),
                     qPrintable(QStringLiteral("copied output frame %1 is not source "
                                               "frame %2")
                                    .arg(j)
                                    .arg(f)));
        } else {
            const double value = psnr(frames.at(j), src.frames.at(f));
            lowest = qMin(lowest, value);
            // 40 dB is a mean squared error of about 6.5 per byte, as worked out at psnr.
            QVERIFY2(value >= 40, qPrintable(QStringLiteral("re-encoded output frame %1 (source %2): %3 dB")
                                                 .arg(j)
                                                 .arg(f)
                                                 .arg(value)));
        }
    }
    const double video = TestMedia::streamDuration(output, "v");
    const double audio = TestMedia::streamDuration(output, "a");
    // One AAC frame of 1024 samples at 48 kHz (about 21.3 ms) plus one video frame: about 61.3 ms
    // at 25 fps.
    const double allowed = 1024.0 / 48000.0 + 1.0 / fps;
    qInfo("%s: %d frames (%d copied, %d re-encoded, lowest PSNR %.1f dB), video %.3f s, audio %.3f s",
          qPrintable(job), int(wanted.size()), copied, int(wanted.size()) - copied, lowest, video, audio);
    // The video must last its frame count over fps, within 1 ms.
    QVERIFY(qAbs(video - wanted.size() / fps) < 0.001);
    QVERIFY2(qAbs(audio - video) <= allowed,
             qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(audio).arg(video)));
}

QTEST_GUILESS_MAIN(TestCutPipeline)
#include "tst_cut_pipeline.moc"
