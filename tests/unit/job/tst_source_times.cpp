// Cut jobs on sources whose times are not a plain constant rate from zero, whose audio mkvmerge cannot
// split, or whose tracks are not in the usual order: every frame at its source time less the removed
// time, audio at the same place against the video, lossless audio sample for sample, tracks as they were.
#include "cutting/cut_plan.h"
#include "job/cut_job.h"
#include "runners/tool_locator.h"
#include "test_media.h"
#include "tool_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Cuts = QList<QPair<int, int>>;

struct Packet
{
    double ptsMs = 0;
    double durationMs = 0;
};

// The packets of one stream ("v:0", "a:0", ...) in presentation order, from ffprobe.
QList<Packet> packets(const QString &path, const QString &stream)
{
    QByteArray out;
    TestMedia::run("ffprobe",
                   {"-v", "error", "-select_streams", stream, "-show_entries",
                    "packet=pts_time,duration_time", "-of", "csv=p=0", path},
                   &out);
    QList<Packet> list;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 2 && !fields.at(0).isEmpty())
            list << Packet{fields.at(0).toDouble() * 1000.0, fields.at(1).toDouble() * 1000.0};
    }
    std::sort(list.begin(), list.end(), [](const Packet &a, const Packet &b) { return a.ptsMs < b.ptsMs; });
    return list;
}

// The frame rate ffprobe reads from a raw H.264 stream's timing, e.g. "48000/1001".
QString rawStreamRate(const QString &path)
{
    QByteArray out;
    TestMedia::run("ffprobe", {"-v", "error", "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0", path},
                   &out);
    return QString::fromUtf8(out).trimmed();
}

// Start and end (ms) of a stream.
QPair<double, double> extent(const QList<Packet> &list)
{
    if (list.isEmpty())
        return {0, 0};
    return {list.first().ptsMs, list.last().ptsMs + list.last().durationMs};
}

// The kept time ranges (ms) of cuts over frames at times, the last frame ending at endMs: a range from
// frame 0 keeps what lies before it.
QList<QPair<double, double>> keptTimes(const QList<double> &times, double endMs, const Cuts &cuts)
{
    QList<QPair<double, double>> kept;
    for (const auto &cut : cuts)
        kept << qMakePair(cut.first == 0 ? 0.0 : times.at(cut.first),
                          cut.second < times.size() ? times.at(cut.second) : endMs);
    return kept;
}

// Output times (ms) of the kept frames: each source time less the time removed before it.
QList<double> shiftedTimes(const QList<double> &times, double endMs, const Cuts &cuts)
{
    const QList<QPair<double, double>> kept = keptTimes(times, endMs, cuts);
    QList<double> shifted;
    double removed = 0;
    double previousEnd = 0;
    for (int i = 0; i < cuts.size(); ++i) {
        removed += kept.at(i).first - previousEnd;
        previousEnd = kept.at(i).second;
        for (int f = cuts.at(i).first; f < cuts.at(i).second; ++f)
            shifted << times.at(f) - removed;
    }
    return shifted;
}

// Decoded samples of the first audio stream as 32-bit integers, interleaved.
QByteArray samples(const QString &path)
{
    QByteArray out;
    TestMedia::run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a:0", "-f", "s32le", "-"}, &out);
    return out;
}

// What ffmpeg reports while decoding every stream, each frame at its own time in the stream's time base (a
// constant rate would make it complain about the times of variable-rate video, which is no decoding fault).
QString decodeErrors(const QString &path)
{
    QByteArray err;
    TestMedia::run(
        "ffmpeg",
        {"-v", "error", "-i", path, "-fps_mode", "passthrough", "-enc_time_base", "-1", "-f", "null", "-"},
        nullptr, &err);
    return QString::fromUtf8(err).trimmed();
}

// The "name=value" texts of the COMMENT tags of a file, by the Track UID they target.
QMap<QString, QStringList> tagTexts(const QString &path)
{
    QByteArray xml;
    TestMedia::run("mkvextract", {path, "tags", "-"}, &xml);
    QMap<QString, QStringList> texts;
    static const QRegularExpression tag(QStringLiteral("<Tag>(.*?)</Tag>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression uid(QStringLiteral("<TrackUID>\\s*(\\d+)\\s*</TrackUID>"));
    static const QRegularExpression comment(QStringLiteral("<Name>COMMENT</Name>\\s*<String>(.*?)</String>"));
    for (auto it = tag.globalMatch(QString::fromUtf8(xml)); it.hasNext();) {
        const QString body = it.next().captured(1);
        const QString target = uid.match(body).captured(1);
        for (auto c = comment.globalMatch(body); c.hasNext();)
            texts[target] << c.next().captured(1);
    }
    return texts;
}

// The Track UIDs of a file in track order, as mkvinfo prints them (JSON numbers lose their digits).
QStringList trackUids(const QString &path)
{
    QByteArray listing;
    TestMedia::run("mkvinfo", {path}, &listing);
    static const QRegularExpression line(QStringLiteral("^\\|  \\+ Track UID: (\\d+)"),
                                         QRegularExpression::MultilineOption);
    QStringList uids;
    for (auto it = line.globalMatch(QString::fromUtf8(listing)); it.hasNext();)
        uids << it.next().captured(1);
    return uids;
}

QJsonArray tracksOf(const QString &path)
{
    QByteArray out;
    TestMedia::run("mkvmerge", {"-J", path}, &out);
    return QJsonDocument::fromJson(out).object().value("tracks").toArray();
}

// H.264 without audio at 25 fps, key frames every 25 frames, as a raw stream.
bool makeRawVideo(const QString &path, int frames)
{
    return TestMedia::run("ffmpeg", {"-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=320x180:rate=25",
                                     "-frames:v",
                                     QString::number(frames),
                                     "-c:v",
                                     "libx264",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-preset",
                                     "veryfast",
                                     "-bf",
                                     "2",
                                     "-g",
                                     "25",
                                     "-x264-params",
                                     "scenecut=0",
                                     path});
}

// A 48 kHz sine of seconds in the given codec (ffmpeg encoder name), as Matroska audio.
bool makeAudio(const QString &path, const QString &codec, double seconds, int frequency = 440)
{
    QStringList args{"-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(frequency),
                     "-t",
                     QString::number(seconds),
                     "-c:a",
                     codec};
    if (codec == "flac")
        args << "-sample_fmt"
             << "s16";
    return TestMedia::run("ffmpeg", args << path);
}

} // namespace

class TestSourceTimes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void times_data();
    void times();
    void manyCuts_data();
    void manyCuts();
    void losslessAudio_data();
    void losslessAudio();
    void trackOrder();

private:
    struct Result
    {
        CutJob::Status status = CutJob::Status::Pending;
        QString reason;
        CutPlan plan;
        QStringList log;
    };
    Result cut(const QString &source, const Cuts &cuts, const QString &output, bool keepIntermediate = false);

    QTemporaryDir m_dir;
};

void TestSourceTimes::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(ToolLocator::frameServerLibrary()), "the frame server is not built");
    QString missing;
    QVERIFY2(ToolFolder::findRealTools(&missing), qPrintable(missing));
}

TestSourceTimes::Result TestSourceTimes::cut(const QString &source, const Cuts &cuts, const QString &output,
                                             bool keepIntermediate)
{
    Result result;
    CutJobSettings settings;
    settings.source = source;
    for (const auto &cut : cuts)
        settings.cuts << FrameRange{cut.first, cut.second};
    settings.output = output;
    const QString temp = m_dir.filePath(QFileInfo(output).completeBaseName() + "-temp");
    QDir().mkpath(temp);
    settings.tempFolder = temp;
    settings.keepIntermediate = keepIntermediate;
    CutJob job(settings);
    connect(&job, &CutJob::message, [&result](const Message &message) { result.log << message.text; });
    bool ended = false;
    connect(&job, &CutJob::finished, [&ended] { ended = true; });
    job.start();
    if (!QTest::qWaitFor([&ended] { return ended; }, 300000))
        return result;
    result.status = job.status();
    result.reason = job.reason();
    result.plan = job.plan();
    return result;
}

void TestSourceTimes::manyCuts_data()
{
    QTest::addColumn<QString>("rate");
    for (const char *rate : {"30000/1001", "30", "60", "24000/1001", "48000/1001"})
        QTest::newRow(rate) << rate;
}

// Thirty cuts of a constant-rate source whose frame times Matroska rounds to milliseconds: each frame is
// at its exact source time less the exact removed time, rounded once, and the job's check agrees. The
// re-encoded edges carry the source's exact rate (48000/1001 once went to x264 as 4795205/100000).
void TestSourceTimes::manyCuts()
{
    QFETCH(QString, rate);
    const Rational fps = Rational::fromText(rate);
    const QString source = m_dir.filePath("rate-" + QString(rate).replace('/', '_') + ".mkv");
    QVERIFY(TestMedia::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=160x120:rate=" + rate, "-frames:v", "100", "-c:v",
                                      "libx264", "-preset", "veryfast", "-g", "15", "-bf", "2", source}));
    Cuts cuts;
    for (int i = 0; i < 30; ++i)
        cuts << qMakePair(3 * i + 1, 3 * i + 3);
    const QString output = source + ".cut.mkv";
    const Result result = cut(source, cuts, output, true);
    QVERIFY2(result.status == CutJob::Status::DoneOk || result.status == CutJob::Status::DoneWithWarnings,
             qPrintable(result.reason));

    // Exact times in microseconds of a millisecond-rounded source: frame f at f / rate.
    const QList<Packet> sourceVideo = packets(source, "v:0");
    QCOMPARE(sourceVideo.size(), 100);
    QCOMPARE(sourceVideo.first().ptsMs, 0.0);
    const auto exactUs = [&fps](int frame) {
        return double(frame) * 1e6 * double(fps.den) / double(fps.num);
    };
    QList<double> expected;
    double removedUs = 0;
    int previousEnd = 0;
    for (const auto &c : cuts) {
        removedUs += exactUs(c.first) - exactUs(previousEnd);
        previousEnd = c.second;
        for (int f = c.first; f < c.second; ++f)
            expected << (exactUs(f) - removedUs) / 1000.0;
    }
    const QList<Packet> outputVideo = packets(output, "v:0");
    QCOMPARE(outputVideo.size(), expected.size());
    for (int o = 0; o < expected.size(); ++o)
        QVERIFY2(qAbs(outputVideo.at(o).ptsMs - expected.at(o)) <= 0.501,
                 qPrintable(QStringLiteral("output frame %1 at %2 ms, expected %3 ms")
                                .arg(o)
                                .arg(outputVideo.at(o).ptsMs)
                                .arg(expected.at(o))));
    // mkvmerge rewrites the stream's timing from the default duration, so the edges are read as x264 wrote
    // them.
    QDirIterator edges(m_dir.filePath(QFileInfo(output).completeBaseName() + "-temp"), {"*_reencode.264"},
                       QDir::Files, QDirIterator::Subdirectories);
    int edgeCount = 0;
    for (; edges.hasNext(); ++edgeCount)
        QCOMPARE(rawStreamRate(edges.next()), fps.text());
    QVERIFY(edgeCount > 0);
}

void TestSourceTimes::times_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Cuts>("cuts");

    // Frames 0-49 every 40 ms, then every 20 ms (key frames every 25): edges on both sides of the
    // change, groups copied across it, and a cut that keeps the start.
    QTest::newRow("mkvmerge v2 times, 40 then 20 ms") << "v2" << Cuts{{0, 12}, {20, 80}, {85, 95}};
    QTest::newRow("mkvmerge v2 times, cut across the change") << "v2" << Cuts{{40, 90}};
    // 24, 30 and 60 fps segments, ffmpeg's own muxing (no default duration, video after zero).
    QTest::newRow("ffmpeg vfr segments") << "segments" << Cuts{{10, 40}, {50, 100}, {110, 130}};
    // MP3 audio; the video starts 21 ms after the audio, a start the output keeps from frame 0.
    QTest::newRow("mp3, video 21 ms late, from frame 0") << "mp3" << Cuts{{0, 30}, {55, 80}};
    QTest::newRow("mp3, video 21 ms late, later start") << "mp3" << Cuts{{7, 30}, {55, 100}};
}

void TestSourceTimes::times()
{
    QFETCH(QString, kind);
    QFETCH(Cuts, cuts);
    const QString folder = m_dir.filePath("times-" + kind);
    QDir().mkpath(folder);
    const QString source = folder + "/source.mkv";
    if (!QFile::exists(source)) {
        if (kind == "v2") {
            QVERIFY(makeRawVideo(folder + "/video.264", 100));
            QFile times(folder + "/times.txt");
            QVERIFY(times.open(QIODevice::WriteOnly));
            times.write("# timestamp format v2\n");
            for (int f = 0, t = 0; f < 100; t += f < 49 ? 40 : 20, ++f)
                times.write(QByteArray::number(t) + "\n");
            times.close();
            QVERIFY(makeAudio(folder + "/audio.mka", "aac", 3.0));
            // Cues before the change and after it.
            QVERIFY(TestMedia::writeSubtitleFile(
                folder + "/cues.srt", {{0.02, 0.47, "early"}, {0.9, 1.4, "slow"}, {2.0, 2.5, "fast"}}));
            QVERIFY(TestMedia::run("mkvmerge",
                                   {"-q", "-o", source, "--timestamps", "0:" + times.fileName(),
                                    folder + "/video.264", folder + "/audio.mka", folder + "/cues.srt"}));
        } else if (kind == "segments") {
            QVERIFY(TestMedia::run("ffmpeg", {"-v",
                                              "error",
                                              "-y",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc2=size=320x180:rate=24:duration=2",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc2=size=320x180:rate=30:duration=1",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc2=size=320x180:rate=60:duration=1",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=frequency=440:sample_rate=48000:duration=4",
                                              "-filter_complex",
                                              "[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]",
                                              "-map",
                                              "[v]",
                                              "-map",
                                              "3:a",
                                              "-fps_mode",
                                              "vfr",
                                              "-c:v",
                                              "libx264",
                                              "-preset",
                                              "veryfast",
                                              "-g",
                                              "30",
                                              "-bf",
                                              "2",
                                              "-x264-params",
                                              "scenecut=0",
                                              "-c:a",
                                              "aac",
                                              source}));
        } else {
            QVERIFY(makeRawVideo(folder + "/video.264", 100));
            QVERIFY(makeAudio(folder + "/audio.mka", "libmp3lame", 4.0));
            QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", source, "--default-duration", "0:25p", "--sync",
                                                "0:21", folder + "/video.264", folder + "/audio.mka"}));
        }
    }
    const QList<Packet> sourceVideo = packets(source, "v:0");
    QList<double> sourceTimes;
    for (const Packet &packet : sourceVideo)
        sourceTimes << packet.ptsMs;
    if (kind == "mp3")
        QCOMPARE(sourceTimes.first(), 21.0);

    const QString output =
        folder + "/" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".mkv";
    QFile::remove(output);
    const Result result = cut(source, cuts, output);
    QVERIFY2(result.status == CutJob::Status::DoneOk || result.status == CutJob::Status::DoneWithWarnings,
             qPrintable(result.reason + "\n" + result.log.join('\n')));
    QCOMPARE(decodeErrors(output), QString());

    // Every frame at its source time less the removed time (Matroska keeps milliseconds).
    const double sourceEnd = extent(sourceVideo).second;
    const QList<double> expected = shiftedTimes(sourceTimes, sourceEnd, cuts);
    const QList<Packet> outputVideo = packets(output, "v:0");
    QCOMPARE(outputVideo.size(), expected.size());
    for (int o = 0; o < expected.size(); ++o)
        QVERIFY2(qAbs(outputVideo.at(o).ptsMs - expected.at(o)) <= 1.0,
                 qPrintable(QStringLiteral("output frame %1 at %2 ms, expected %3 ms")
                                .arg(o)
                                .arg(outputVideo.at(o).ptsMs)
                                .arg(expected.at(o))));

    // Copied frames decode bit for bit as their source frames.
    const QStringList sourceMd5s = TestMedia::frameMd5s(source);
    const QStringList outputMd5s = TestMedia::frameMd5s(output);
    QList<int> kept;
    for (const auto &c : cuts)
        for (int f = c.first; f < c.second; ++f)
            kept << f;
    QCOMPARE(outputMd5s.size(), kept.size());
    int copied = 0;
    for (const PlanPiece &piece : result.plan.pieces) {
        if (piece.kind != PlanPiece::Kind::Copy)
            continue;
        for (const FrameRange &range : piece.keptSourceRanges()) {
            for (int f = range.start; f < range.end; ++f, ++copied) {
                QVERIFY(kept.contains(f));
                QCOMPARE(outputMd5s.at(kept.indexOf(f)), sourceMd5s.at(f));
            }
        }
    }
    QVERIFY(copied > 0);

    // The audio keeps its place against the video: from frame 0 it starts where the source's does,
    // later it starts with the first kept frame; it ends with the last kept frame. mkvmerge cuts at
    // whole audio frames.
    const QList<Packet> sourceAudio = packets(source, "a:0");
    const QList<Packet> outputAudio = packets(output, "a:0");
    QVERIFY(!outputAudio.isEmpty());
    const double audioFrame = sourceAudio.first().durationMs;
    const double expectedStart = cuts.first().first == 0 ? extent(sourceAudio).first : 0.0;
    const QList<QPair<double, double>> keptRanges = keptTimes(sourceTimes, sourceEnd, cuts);
    double keptLength = 0;
    for (const auto &range : keptRanges)
        keptLength += range.second - range.first;
    const QPair<double, double> audio = extent(outputAudio);
    qInfo("%s: video %.1f-%.1f ms, audio %.1f-%.1f ms, kept %.1f ms", QTest::currentDataTag(),
          outputVideo.first().ptsMs, extent(outputVideo).second, audio.first, audio.second, keptLength);
    QVERIFY2(
        qAbs(audio.first - expectedStart) <= audioFrame,
        qPrintable(
            QStringLiteral("audio starts at %1 ms, expected %2 ms").arg(audio.first).arg(expectedStart)));
    QVERIFY2(
        qAbs(audio.second - keptLength) <= audioFrame,
        qPrintable(QStringLiteral("audio ends at %1 ms, expected %2 ms").arg(audio.second).arg(keptLength)));

    // Subtitles move with the frames: a cue inside a kept range keeps its time less the removed time.
    const QList<TestMedia::SubtitleCue> sourceCues = TestMedia::subtitleCues(source, 0);
    const QList<TestMedia::SubtitleCue> outputCues = TestMedia::subtitleCues(output, 0);
    double removed = 0;
    double previousEnd = 0;
    QStringList expectedCues;
    for (const auto &range : keptRanges) {
        removed += range.first - previousEnd;
        previousEnd = range.second;
        for (const TestMedia::SubtitleCue &cue : sourceCues) {
            if (cue.start * 1000 >= range.first && cue.end * 1000 <= range.second)
                expectedCues << QStringLiteral("%1 %2-%3")
                                    .arg(cue.text)
                                    .arg(qRound(cue.start * 1000 - removed))
                                    .arg(qRound(cue.end * 1000 - removed));
        }
    }
    QStringList actualCues;
    for (const TestMedia::SubtitleCue &cue : outputCues)
        actualCues << QStringLiteral("%1 %2-%3")
                          .arg(cue.text)
                          .arg(qRound(cue.start * 1000))
                          .arg(qRound(cue.end * 1000));
    QCOMPARE(actualCues, expectedCues);
}

void TestSourceTimes::losslessAudio_data()
{
    QTest::addColumn<QString>("codec"); // ffmpeg encoder
    QTest::addColumn<QString>("codecId");

    QTest::newRow("FLAC") << "flac"
                          << "A_FLAC";
    QTest::newRow("PCM") << "pcm_s16le"
                         << "A_PCM/INT/LIT";
}

void TestSourceTimes::losslessAudio()
{
    QFETCH(QString, codec);
    QFETCH(QString, codecId);
    const QString folder = m_dir.filePath("lossless-" + codec);
    QDir().mkpath(folder);
    const QString source = folder + "/source.mkv";
    // The audio starts 30 ms after the video: a start offset the cut from frame 0 keeps.
    QVERIFY(makeRawVideo(folder + "/video.264", 100));
    QVERIFY(makeAudio(folder + "/audio.mka", codec, 4.0));
    QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", source, "--default-duration", "0:25p",
                                        folder + "/video.264", "--sync", "0:30", folder + "/audio.mka"}));

    const Cuts cuts{{0, 20}, {33, 60}, {71, 96}};
    const QString output = folder + "/output.mkv";
    const Result result = cut(source, cuts, output);
    QVERIFY2(result.status == CutJob::Status::DoneOk || result.status == CutJob::Status::DoneWithWarnings,
             qPrintable(result.reason + "\n" + result.log.join('\n')));
    const QJsonArray tracks = tracksOf(output);
    QCOMPARE(tracks.size(), 2);
    QCOMPARE(tracks.at(1).toObject().value("properties").toObject().value("codec_id").toString(), codecId);

    // The decoded samples over the kept times, nothing lost or added: at 48 kHz a frame of 40 ms is
    // 1920 samples; the first range keeps the 30 ms (1440 samples) of silence before the audio.
    const QByteArray in = samples(source);
    const QByteArray out = samples(output);
    const int bytesPerSample = 4;
    QByteArray expected;
    for (const auto &c : cuts) {
        const qint64 from = c.first == 0 ? 0 : qint64(c.first) * 1920 - 1440;
        const qint64 to = qint64(c.second) * 1920 - 1440;
        expected += in.mid(from * bytesPerSample, (to - from) * bytesPerSample);
    }
    QCOMPARE(out.size(), expected.size());
    QVERIFY(out == expected);
    QCOMPARE(extent(packets(output, "a:0")).first, 30.0);
}

void TestSourceTimes::trackOrder()
{
    // An AAC track before the video, then subtitles, then a FLAC track, each with its own language,
    // name, flags and tags; the output keeps order and properties.
    const QString folder = m_dir.filePath("order");
    QDir().mkpath(folder);
    const QString source = folder + "/source.mkv";
    QVERIFY(makeRawVideo(folder + "/video.264", 75));
    QVERIFY(makeAudio(folder + "/first.mka", "aac", 3.0, 440));
    QVERIFY(makeAudio(folder + "/second.mka", "flac", 3.0, 660));
    QVERIFY(TestMedia::writeSubtitleFile(folder + "/cues.srt", {{0.4, 1.0, "one"}, {1.8, 2.5, "two"}}));
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
        QFile tags(folder + "/" + name + ".xml");
        QVERIFY(tags.open(QIODevice::WriteOnly));
        tags.write(
            "<?xml version=\"1.0\"?>\n<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>"
            "<Simple><Name>COMMENT</Name><String>" +
            name.toUtf8() + " &amp; more</String></Simple></Tag></Tags>\n");
    }
    QVERIFY(TestMedia::run("mkvmerge", {"-q",
                                        "-o",
                                        source,
                                        "--track-order",
                                        "1:0,0:0,2:0,3:0",
                                        "--default-duration",
                                        "0:25p",
                                        folder + "/video.264",
                                        "--language",
                                        "0:de",
                                        "--track-name",
                                        "0:Deutsch \"Stereo\"",
                                        "--default-track-flag",
                                        "0:no",
                                        "--tags",
                                        "0:" + folder + "/first.xml",
                                        folder + "/first.mka",
                                        "--language",
                                        "0:fr",
                                        folder + "/cues.srt",
                                        "--language",
                                        "0:en",
                                        "--track-name",
                                        "0:Commentary",
                                        "--forced-display-flag",
                                        "0:yes",
                                        "--tags",
                                        "0:" + folder + "/second.xml",
                                        folder + "/second.mka"}));
    const QJsonArray sourceTracks = tracksOf(source);
    QCOMPARE(sourceTracks.size(), 4);
    QCOMPARE(sourceTracks.at(0).toObject().value("type").toString(), QString("audio"));

    const QString output = folder + "/output.mkv";
    const Result result = cut(source, Cuts{{5, 30}, {40, 70}}, output);
    QVERIFY2(result.status == CutJob::Status::DoneOk || result.status == CutJob::Status::DoneWithWarnings,
             qPrintable(result.reason + "\n" + result.log.join('\n')));
    const QJsonArray outputTracks = tracksOf(output);
    QCOMPARE(outputTracks.size(), sourceTracks.size());
    const QMap<QString, QStringList> sourceTags = tagTexts(source);
    const QMap<QString, QStringList> outputTags = tagTexts(output);
    const QStringList sourceUids = trackUids(source);
    const QStringList outputUids = trackUids(output);
    QCOMPARE(sourceUids.size(), sourceTracks.size());
    QCOMPARE(outputUids.size(), outputTracks.size());
    for (int i = 0; i < sourceTracks.size(); ++i) {
        const QJsonObject in = sourceTracks.at(i).toObject();
        const QJsonObject out = outputTracks.at(i).toObject();
        QCOMPARE(out.value("type").toString(), in.value("type").toString());
        QCOMPARE(out.value("codec").toString(), in.value("codec").toString());
        const QJsonObject inProperties = in.value("properties").toObject();
        const QJsonObject outProperties = out.value("properties").toObject();
        for (const char *key : {"language", "language_ietf", "track_name", "default_track", "forced_track"})
            QVERIFY2(outProperties.value(key) == inProperties.value(key),
                     qPrintable(QStringLiteral("track %1: %2").arg(i).arg(key)));
        const QStringList expectedTags = sourceTags.value(sourceUids.at(i));
        QCOMPARE(outputTags.value(outputUids.at(i)), expectedTags);
        if (in.value("type").toString() == "audio")
            QVERIFY(!expectedTags.isEmpty());
    }

    // Kept times between the cues, and a source track without any cue: the subtitle track stays,
    // without cues.
    QFile none(folder + "/none.srt");
    QVERIFY(none.open(QIODevice::WriteOnly) && none.write("\n") == 1);
    none.close();
    const QString blank = folder + "/blank.mkv";
    QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", blank, "--default-duration", "0:25p",
                                        folder + "/video.264", folder + "/none.srt"}));
    QCOMPARE(tracksOf(blank).size(), 2);
    for (const auto &[from, cuts] : {qMakePair(source, Cuts{{30, 40}}), qMakePair(blank, Cuts{{5, 30}})}) {
        const QString output = from + ".between.mkv";
        const Result kept = cut(from, cuts, output);
        QVERIFY2(kept.status == CutJob::Status::DoneOk, qPrintable(kept.reason));
        QCOMPARE(tracksOf(output).size(), tracksOf(from).size());
        QCOMPARE(TestMedia::subtitleCues(output, 0).size(), 0);
    }
}

QTEST_GUILESS_MAIN(TestSourceTimes)
#include "tst_source_times.moc"
