/*
 * Checks MkvInfoSourceAnalyser and the parsers it relies on. MkvInfoSummary reads mkvinfo's
 * summary listing and MkvTrackHeaders its track headers; both are checked on hand-written listings
 * and on files made with TestMedia, ffmpeg and mkvmerge. Frame counts, key-frame indices and
 * key-frame times are compared with TestMedia and ffprobe. The log lines and progress, audio and
 * subtitle track details, and the merging with MediaInfoAnalyser are checked too. So are tool
 * failures, a killed mkvinfo and a second analysis that replaces a running one. Several slots
 * reuse files that earlier slots left in m_dir (closed.mkv, open.mkv, scenes.mkv), so they depend
 * on slot order.
 */
#include "analysers/media_info_analyser.h"
#include "analysers/mkv_info_source_analyser.h"
#include "analysers/mkv_info_summary.h"
#include "analysers/mkv_track_headers.h"
#include "run_recorder.h"
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <signal.h>

namespace {

// The timestamps of the video's key frames as ffprobe reads the packets, ascending.
QList<qint64> ffprobeKeyFrameTimesNs(const QString &file)
{
    QByteArray out;
    // ffprobe prints each packet's pts in seconds and its flags, where a leading 'K' marks a key
    // frame.
    TestMedia::run(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                    QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                    QStringLiteral("packet=pts_time,flags"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                    file},
                   &out);
    QList<qint64> times;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 2 && fields.at(1).startsWith('K'))
            times << qRound64(fields.at(0).toDouble() * 1e9);
    }
    // Packets come in decoding order, so times are sorted to match ascending presentation times.
    std::sort(times.begin(), times.end());
    return times;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // True only when the file opens and every byte is written. The file closes when it goes out of
    // scope.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestMkvInfoSourceAnalyser : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    static QList<int> analyse(const QString &file, SourceInfo *info, MkvInfoSourceAnalyser *analyser,
                              RunRecorder **recorder = nullptr)
    {
        // Hands the run to analyseToEnd, which fills info only after finished and gives an empty
        // list on a timeout.
        return analyseToEnd(analyser, file, info, recorder);
    }

    // Three different pictures one after another: x264's scene-cut detection starts GOPs at
    // the cuts, so key frames are irregular.
    bool makeSceneCutSource(const QString &file)
    {
        // At 25 fps, 1.32 s, 0.92 s and 0.76 s give 33, 23 and 19 frames, 75 in all, with cuts at
        // frames 33 and 56. -g 60 alone would start GOPs only at 0 and 60, so key frames near 33
        // and 56 come from scene-cut detection.
        const QString raw = file + QStringLiteral(".ffmpeg.mkv");
        const bool made =
            TestMedia::run(QStringLiteral("ffmpeg"),
                           {"-y",
                            "-v",
                            "error",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc2=size=160x96:rate=25:d=1.32",
                            "-f",
                            "lavfi",
                            "-i",
                            "mandelbrot=size=160x96:rate=25",
                            "-f",
                            "lavfi",
                            "-i",
                            "rgbtestsrc=size=160x96:rate=25:d=0.76",
                            "-filter_complex",
                            "[1:v]trim=duration=0.92[m];[0:v][m][2:v]concat=n=3:v=1:a=0,format=yuv420p[v]",
                            "-map",
                            "[v]",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "veryfast",
                            "-g",
                            "60",
                            "-bf",
                            "3",
                            raw}) &&
            TestMedia::run(QStringLiteral("mkvmerge"),
                           {QStringLiteral("-q"), QStringLiteral("-o"), file, raw});
        // The intermediate ffmpeg file is removed whether or not the mux succeeded.
        QFile::remove(raw);
        return made;
    }

    // Frames, key frames and their times as ffprobe sees them.
    void compareWithFfprobe(const QString &file, const Rational &rate)
    {
        MkvInfoSourceAnalyser analyser;
        SourceInfo info;
        // Every file passed here has the video as track 0, which videoTrackId must show.
        QCOMPARE(analyse(file, &info, &analyser), QList<int>{0});
        QCOMPARE(info.path, file);
        QCOMPARE(info.videoTrackId, 0);
        QCOMPARE(info.videoCodecId, QStringLiteral("V_MPEG4/ISO/AVC"));
        // Rates are compared as text, so 24000/1001 must match exactly, not as a rounded double.
        QCOMPARE(info.frameRate.text(), rate.text());
        QCOMPARE(info.frameCount, TestMedia::frameCount(file));
        const QList<int> expected = TestMedia::keyFrames(file);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(info.keyFrames, expected);
        // Key-frame times must equal ffprobe's packet times exactly, in nanoseconds.
        QCOMPARE(info.keyFrameTimesNs, ffprobeKeyFrameTimesNs(file));
        QVERIFY(analyser.failure().isEmpty());
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The line forms of older mkvinfo versions still read as before.
    void parseOlderListing()
    {
        // Older listings use "timecode" in milliseconds and have no mkvmerge track ID. Only frames
        // of track 1 count, so there are three, with key frames at 0 and 480 ms. The B frame on
        // track 2 is audio and sets its start to 40 ms. The later "Track 4: video" line does not
        // replace track 1.
        const MkvInfoSummary summary = MkvInfoSummary::parse(
            QStringLiteral("Track 1: video, codec ID: V_MPEG4/ISO/AVC, language: und, (23.976 frames/fields "
                           "per second for a "
                           "video track)\n"
                           "Track 2: audio, codec ID: A_AC3, language: ger\n"
                           "Track 3: subtitles, codec ID: S_TEXT/UTF8, mkvmerge/mkvextract track ID: 2\n"
                           "I frame, track 1, timecode 0 (00:00:00.000), size 100\n"
                           "P frame, track 1, timecode 40 (00:00:00.040), size 50\n"
                           "B frame, track 2, timecode 40 (00:00:00.040), size 10\n"
                           "Track 4: video, codec ID: V_MPEG4/ISO/AVC\n"
                           "I frame, track 1, timecode 480 (00:00:00.480), size 90\n"));
        QCOMPARE(summary.videoTrack, 1);
        QCOMPARE(summary.videoCodecId, QStringLiteral("V_MPEG4/ISO/AVC"));
        QCOMPARE(summary.fps, 23.976);
        QCOMPARE(summary.frameCount, 3);
        QCOMPARE(summary.keyFrames, (QList<int>{0, 2}));
        QCOMPARE(summary.keyFrameTimesNs, (QList<qint64>{0, 480000000}));
        QCOMPARE(summary.audioTracks.size(), 1);
        QCOMPARE(summary.audioTracks.first().codecId, QStringLiteral("A_AC3"));
        QCOMPARE(summary.audioTracks.first().language, QStringLiteral("ger"));
        QCOMPARE(summary.audioTracks.first().startNs, qint64(40000000));
        QCOMPARE(summary.subtitleTracks.size(), 1);
        QCOMPARE(summary.subtitleTracks.first().trackId, 2);
        QCOMPARE(summary.subtitleTracks.first().codecId, QStringLiteral("S_TEXT/UTF8"));
        QCOMPARE(summary.trackText.count(QStringLiteral("\r\nTrack")), 3);
    }

    // Storage order is not presentation order: a key frame's index is the rank of its timestamp.
    void parseOpenGopListing()
    {
        const MkvInfoSummary summary = MkvInfoSummary::parse(QStringLiteral(
            "Track 1: video, codec ID: V_MPEG4/ISO/AVC (H.264 profile: High @L3.1), mkvmerge/mkvextract "
            "track ID: "
            "0, default duration: 40.000ms (25.000 frames/fields per second for a video track)\n"
            "I frame, track 1, timestamp 00:00:00.000000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.120000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.040000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.080000000, size 10, adler 0x1\n"
            "I frame, track 1, timestamp 00:00:00.240000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.160000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.200000000, size 10, adler 0x1\n"));
        QCOMPARE(summary.videoTrackId, 0);
        QCOMPARE(summary.videoCodecId, QStringLiteral("V_MPEG4/ISO/AVC"));
        QCOMPARE(summary.fps, 25.0);
        QCOMPARE(summary.frameCount, 7);
        QCOMPARE(summary.keyFrames, (QList<int>{0, 6}));
        QCOMPARE(summary.keyFrameTimesNs, (QList<qint64>{0, 240000000}));
        // The two pictures decoded after the second key frame and shown before it lead it.
        QCOMPARE(summary.keyFrameLeading, (QList<int>{0, 2}));
        QVERIFY(!summary.unusualFrameOrder);
        QCOMPARE(summary.frameTimesNs,
                 (QList<qint64>{0, 40000000, 80000000, 120000000, 160000000, 200000000, 240000000}));
    }

    // Orders a split at key frames cannot follow: a picture stored before a key frame but shown
    // after it, and a picture shown before its key frame but not stored right after it.
    void unusualFrameOrders_data()
    {
        QTest::addColumn<QStringList>("times"); // ms, decoding order; "I" marks key frames
        QTest::addColumn<bool>("unusual");
        QTest::newRow("leading pictures right after the key frame")
            << QStringList{"I0", "80", "40", "I160", "120", "200"} << false;
        QTest::newRow("stored before, shown after") << QStringList{"I0", "200", "I120", "160"} << true;
        QTest::newRow("leading picture after others")
            << QStringList{"I0", "40", "I160", "200", "120"} << true;
    }
    void unusualFrameOrders()
    {
        QFETCH(QStringList, times);
        QFETCH(bool, unusual);
        QString listing = QStringLiteral(
            "Track 1: video, codec ID: V_MPEG4/ISO/AVC, mkvmerge/mkvextract track ID: 0, "
            "default duration: 40.000ms (25.000 frames/fields per second for a video track)\n");
        // Each entry becomes a frame line. A leading "I" makes it a key frame, and the number is
        // padded to three digits as milliseconds, so "40" becomes "00:00:00.040000000".
        for (const QString &time : times) {
            const bool key = time.startsWith('I');
            listing += QStringLiteral("%1 frame, track 1, timestamp 00:00:00.%2000000, size 10, adler 0x1\n")
                           .arg(key ? "I" : "P")
                           .arg(time.mid(key ? 1 : 0).toInt(), 3, 10, QLatin1Char('0'));
        }
        QCOMPARE(MkvInfoSummary::parse(listing).unusualFrameOrder, unusual);
    }

    // A track is described by its own elements only: the tags that follow name things too.
    void trackHeadersEndWithTheTrack()
    {
        // The Name and Track UID lines under Tags come after the Tracks section, so they must
        // leave the audio track's name empty.
        const MkvTrackHeaders headers = MkvTrackHeaders::parse(
            QStringLiteral("|+ Tracks\n"
                           "| + Track\n"
                           "|  + Track number: 1 (track ID for mkvmerge & mkvextract: 0)\n"
                           "|  + Track type: audio\n"
                           "|  + Audio track\n"
                           "|   + Sampling frequency: 48000\n"
                           "|  + Language: und\n"
                           "|+ Tags\n"
                           "| + Tag\n"
                           "|  + Targets\n"
                           "|   + Track UID: 1\n"
                           "|  + Simple\n"
                           "|   + Name: DURATION\n"
                           "|   + String: 00:00:02.000000000\n"));
        QCOMPARE(headers.tracks.size(), 1);
        QCOMPARE(headers.tracks.first().type, QStringLiteral("audio"));
        QCOMPARE(headers.tracks.first().language, QStringLiteral("und"));
        QCOMPARE(headers.tracks.first().name, QString());
    }

    void exactFrameRates_data()
    {
        QTest::addColumn<qint64>("durationNs");
        QTest::addColumn<double>("printedFps");
        QTest::addColumn<QString>("rate");
        // 1001/24000 s is 41708333.3 ns, so a whole-nanosecond duration of 41708333 must still map
        // back to 24000/1001.
        QTest::newRow("23.976") << qint64(41708333) << 23.976 << QStringLiteral("24000/1001");
        QTest::newRow("24") << qint64(41666667) << 24.0 << QStringLiteral("24/1");
        QTest::newRow("25") << qint64(40000000) << 25.0 << QStringLiteral("25/1");
        QTest::newRow("29.97") << qint64(33366667) << 29.970 << QStringLiteral("30000/1001");
        QTest::newRow("59.94") << qint64(16683333) << 59.940 << QStringLiteral("60000/1001");
        // 80 ms is 12.5 fps, which is neither a whole rate nor an NTSC one, and must become 25/2.
        QTest::newRow("12.5, neither whole nor NTSC") << qint64(80000000) << 12.5 << QStringLiteral("25/2");
    }
    // Durations in whole nanoseconds and rates printed to three decimals give the exact ratio.
    void exactFrameRates()
    {
        QFETCH(qint64, durationNs);
        QFETCH(double, printedFps);
        QFETCH(QString, rate);
        QCOMPARE(MkvInfoSummary::frameRateOfDuration(durationNs).text(), rate);
        QCOMPARE(MkvInfoSummary::frameRate(printedFps).text(), rate);
        // A duration or rate of zero gives an invalid Rational, not a division by zero.
        QVERIFY(!MkvInfoSummary::frameRateOfDuration(0).isValid());
        QVERIFY(!MkvInfoSummary::frameRate(0).isValid());
    }

    void closedGops()
    {
        const QString file = path(QStringLiteral("closed.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 90;
        options.gop = 20;
        options.bframes = 3;
        // Without scene cuts, x264 places key frames only by the GOP size.
        options.sceneCut = false;
        QVERIFY(TestMedia::makeSource(file, options));
        compareWithFfprobe(file, Rational(25, 1));
    }

    void sceneCutGops()
    {
        const QString file = path(QStringLiteral("scenes.mkv"));
        QVERIFY(makeSceneCutSource(file));
        const QList<int> keys = TestMedia::keyFrames(file);
        // Key frames near the two scene cuts (frames 33 and 56), far from multiples of the GOP size.
        QCOMPARE(keys.size(), 3);
        QVERIFY2(qAbs(keys.at(1) - 33) <= 2 && qAbs(keys.at(2) - 56) <= 2, "the scene cuts start GOPs");
        compareWithFfprobe(file, Rational(25, 1));
    }

    void openGops()
    {
        const QString file = path(QStringLiteral("open.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 80;
        options.gop = 24;
        options.bframes = 3;
        // Open GOPs store leading pictures after a key frame that are shown before it, which the
        // key-frame ranks must account for.
        options.openGop = true;
        options.sceneCut = false;
        QVERIFY(TestMedia::makeSource(file, options));
        compareWithFfprobe(file, Rational(25, 1));
    }

    void sourceRates_data()
    {
        QTest::addColumn<QString>("rateText");
        QTest::addColumn<bool>("remux");
        QTest::addColumn<QString>("rate");
        QTest::newRow("23.976, mkvmerge")
            << QStringLiteral("24000/1001") << true << QStringLiteral("24000/1001");
        QTest::newRow("25, mkvmerge") << QStringLiteral("25") << true << QStringLiteral("25/1");
        QTest::newRow("29.97, mkvmerge")
            << QStringLiteral("30000/1001") << true << QStringLiteral("30000/1001");
        QTest::newRow("29.97, ffmpeg")
            << QStringLiteral("30000/1001") << false << QStringLiteral("30000/1001");
    }
    void sourceRates()
    {
        QFETCH(QString, rateText);
        QFETCH(bool, remux);
        QFETCH(QString, rate);
        // The data tag, with its comma and blank, goes into the file name.
        const QString file = path(QStringLiteral("rate %1.mkv").arg(QTest::currentDataTag()));
        TestMedia::SourceOptions options;
        options.width = 160;
        options.height = 96;
        options.frames = 36;
        options.gop = 12;
        options.rate = rateText;
        options.remux = remux;
        QVERIFY(TestMedia::makeSource(file, options));
        compareWithFfprobe(file, Rational::fromText(rate));
    }

    // mkvinfo's listing ends a title or name at a line break; the identification keeps them whole and
    // lists every track, also those the cut does not take.
    void wholeNamesAndEveryTrack()
    {
        const QString plain = path(QStringLiteral("plain.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 30;
        QVERIFY(TestMedia::makeSource(plain, options));
        const QString second = path(QStringLiteral("second video.mkv"));
        options.audio = false;
        QVERIFY(TestMedia::makeSource(second, options));
        const QString file = path(QStringLiteral("names.mkv"));
        // The title and track names carry line breaks and non-ASCII letters. The names apply to
        // plain.mkv's video (0) and audio (1). second video.mkv adds a third track, a video.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), file, QStringLiteral("--title"),
                                QStringLiteral("eins\nzwei ü"), QStringLiteral("--track-name"),
                                QStringLiteral("0:Bild\n2"), QStringLiteral("--track-name"),
                                QStringLiteral("1:Ton\n音"), plain, second}));
        MkvInfoSourceAnalyser analyser;
        SourceInfo info;
        RunRecorder *run = nullptr;
        QCOMPARE(analyse(file, &info, &analyser, &run), QList<int>{0});
        QCOMPARE(info.title, QStringLiteral("eins\nzwei ü"));
        QCOMPARE(info.videoTrack.name, QStringLiteral("Bild\n2"));
        QCOMPARE(info.audioTracks.value(0).name, QStringLiteral("Ton\n音"));
        // Three tracks are listed, the second video included.
        QCOMPARE(info.tracks.size(), 3);
        QCOMPARE(info.tracks.at(2).type, QStringLiteral("video"));
        QCOMPARE(info.tracks.at(2).codecId, QStringLiteral("V_MPEG4/ISO/AVC"));
    }

    void logAndProgress()
    {
        const QString file = path(QStringLiteral("order \"quoted\".mkv"));
        TestMedia::SourceOptions options;
        options.frames = 30;
        QVERIFY(TestMedia::makeSource(file, options));

        MkvInfoSourceAnalyser analyser;
        SourceInfo info;
        RunRecorder *run = nullptr;
        QCOMPARE(analyse(file, &info, &analyser, &run), QList<int>{0});
        const QString mkvinfo = ToolLocator::executable(ToolLocator::mkvinfo());
        // The six info lines must come in this order: track-header call, summary call, video track
        // number, track listing, frame summary and mkvmerge identification call. The summary call
        // has two blanks before -s.
        QCOMPARE(run->infos.value(0),
                 QStringLiteral(" MkvInfoAnalyser track header call: \"%1\" --ui-language "
                                "en_US \"%2\"")
                     .arg(mkvinfo, file));
        QCOMPARE(
            run->infos.value(1),
            QStringLiteral("MkvInfoAnalyser call: \"%1\" --ui-language en_US  -s \"%2\"").arg(mkvinfo, file));
        QCOMPARE(run->infos.value(2), QStringLiteral(" video track number: 0"));
        // The track listing starts with "\r\n" before each Track line.
        QVERIFY(run->infos.value(3).startsWith(QLatin1String("\r\nTrack 1: video")));
        QVERIFY(run->infos.value(3).contains(QLatin1String("\r\nTrack 2: audio")));
        QCOMPARE(run->infos.value(4), QStringLiteral("MkvInfo detected 30 frames 2 of them are key frames"));
        QCOMPARE(run->infos.value(5),
                 QStringLiteral("MkvMerge identification call: \"%1\" --ui-language en_US -J \"%2\"")
                     .arg(ToolLocator::executable(ToolLocator::mkvmerge()), file));
        QCOMPARE(run->infos.size(), 6);
        // Percent of the duration listed, rising.
        QVERIFY(!run->progress.isEmpty());
        // Progress must rise strictly and never pass 100.
        QVERIFY(run->progress.last() <= 100);
        for (int i = 1; i < run->progress.size(); ++i)
            QVERIFY(run->progress.at(i) > run->progress.at(i - 1));
        // A short wait lets any second finished arrive, so the result list must still hold a
        // single 0.
        QTest::qWait(100);
        QCOMPARE(run->results, QList<int>{0});
    }

    // Audio stored before the video, with languages, names and flags; MediaInfo adds the formats,
    // whichever analyser fills first.
    void audioTracks()
    {
        const QString raw = path(QStringLiteral("audio first.ffmpeg.mkv"));
        // The audio inputs are mapped first, so the tracks are AAC 0, AC3 1 and video 2. -t 1.99
        // limits the length, since sine never ends by itself.
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"), {"-y",
                                                          "-v",
                                                          "error",
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          "testsrc2=size=160x96:rate=25",
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          "sine=frequency=440:sample_rate=48000",
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          "sine=frequency=880:sample_rate=48000",
                                                          "-t",
                                                          "1.99",
                                                          "-map",
                                                          "1:a",
                                                          "-map",
                                                          "2:a",
                                                          "-map",
                                                          "0:v",
                                                          "-c:a:0",
                                                          "aac",
                                                          "-c:a:1",
                                                          "ac3",
                                                          "-c:v",
                                                          "libx264",
                                                          "-preset",
                                                          "veryfast",
                                                          "-g",
                                                          "12",
                                                          raw}));
        const QString file = path(QStringLiteral("audio first.mkv"));
        // The languages are given as "ger" and "en", and the analysers are expected to report "de"
        // and "en".
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {"-q", "-o", file, "--language", "0:ger", "--track-name", "0:Deutsch, Stereo",
                                "--default-track-flag", "0:yes", "--language", "1:en", "--track-name",
                                "1:Commentary", "--default-track-flag", "1:no", "--forced-display-flag",
                                "1:yes", raw}));

        AudioTrack german;
        german.trackId = 0;
        german.codecId = QStringLiteral("A_AAC");
        german.format = QStringLiteral("aac");
        german.language = QStringLiteral("de");
        german.name = QStringLiteral("Deutsch, Stereo");
        AudioTrack english;
        english.trackId = 1;
        english.codecId = QStringLiteral("A_AC3");
        english.format = QStringLiteral("ac3");
        english.language = QStringLiteral("en");
        english.name = QStringLiteral("Commentary");
        english.isDefault = false;
        english.forced = true;
        // What the headers say of ffmpeg's decoders, and where each track's first frame lies.
        for (AudioTrack *track : {&german, &english}) {
            track->sampleRate = 48000;
            track->bitsPerSample = 32;
            track->startNs = 0;
        }
        english.startNs = 16000000; // as ffprobe shows it: the AC3 encoder's first frame

        // Both merge orders are checked: mkvinfo fills first and MediaInfo adds to it, and the
        // other way round. The same MediaInfo run fills both.
        MkvInfoSourceAnalyser mkvinfo;
        MediaInfoAnalyser mediainfo;
        SourceInfo mkvinfoFirst;
        QCOMPARE(analyse(file, &mkvinfoFirst, &mkvinfo), QList<int>{0});
        RunRecorder mediainfoRun(&mediainfo);
        mediainfo.analyse(file);
        QVERIFY(mediainfoRun.wait());
        QCOMPARE(mediainfoRun.results, QList<int>{0});
        mediainfo.fill(&mkvinfoFirst);
        SourceInfo mediainfoFirst;
        mediainfo.fill(&mediainfoFirst);
        mkvinfo.fill(&mediainfoFirst);

        // The UIDs are random; the header's own number, as the tags name the track by it.
        QByteArray listing;
        QVERIFY(TestMedia::run(QStringLiteral("mkvinfo"), {file}, &listing));
        // The lines come in track order. The text after the last ':' is the UID value.
        const QStringList uidLines =
            QString::fromUtf8(listing).split('\n').filter(QStringLiteral("Track UID:"));
        german.uid = uidLines.value(0).section(':', -1).trimmed();
        english.uid = uidLines.value(1).section(':', -1).trimmed();
        QVERIFY(!german.uid.isEmpty());
        // Both merge orders must give the same audio tracks, audio format, video track id, key
        // frames and frame count.
        for (const SourceInfo &info : {mkvinfoFirst, mediainfoFirst}) {
            QCOMPARE(info.audioTracks, (QList<AudioTrack>{german, english}));
            QCOMPARE(info.audioFormat, QStringLiteral("aac"));
            QCOMPARE(info.videoTrackId, 2);
            QCOMPARE(info.keyFrames, TestMedia::keyFrames(file));
            QCOMPARE(info.frameCount, TestMedia::frameCount(file));
        }
    }

    void subtitleTracks()
    {
        const QString video = path(QStringLiteral("plain.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 25;
        QVERIFY(TestMedia::makeSource(video, options));
        const QString srt = path(QStringLiteral("s.srt"));
        const QString ass = path(QStringLiteral("s.ass"));
        QVERIFY(writeFile(srt, "1\n00:00:00,200 --> 00:00:00,600\nHello\n"));
        QVERIFY(writeFile(ass,
                          "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, "
                          "Fontsize\nStyle: Default,Arial,20\n\n[Events]\nFormat: Layer, Start, End, Style, "
                          "Text\nDialogue: 0,0:00:00.20,0:00:00.60,Default,Hi\n"));
        const QString file = path(QStringLiteral("subs.mkv"));
        // In mkvmerge, options apply to the file named after them. So eng, the name and the
        // default flag go to the srt, and ger and forced go to the ass file.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {"-q", "-o", file, video, "--language", "0:eng", "--track-name",
                                "0:English, full", "--default-track-flag", "0:no", srt, "--language", "0:ger",
                                "--forced-display-flag", "0:yes", ass}));

        MkvInfoSourceAnalyser analyser;
        SourceInfo info;
        QCOMPARE(analyse(file, &info, &analyser), QList<int>{0});
        // plain.mkv supplies tracks 0 (video) and 1 (audio), so the srt is track 2 and the ass
        // file track 3.
        SubtitleTrack english(2, QStringLiteral("S_TEXT/UTF8"));
        english.language = QStringLiteral("en");
        english.name = QStringLiteral("English, full");
        english.isDefault = false;
        SubtitleTrack german(3, QStringLiteral("S_TEXT/ASS"));
        german.language = QStringLiteral("de");
        german.forced = true;
        QCOMPARE(info.subtitleTracks, (QList<SubtitleTrack>{english, german}));
        QCOMPARE(info.audioTracks.size(), 1);
        QCOMPARE(info.keyFrames, TestMedia::keyFrames(file));
    }

    // Other codecs are read as well: the job refuses them by their codec id.
    void mpeg2Source()
    {
        const QString file = path(QStringLiteral("mpeg2.mkv"));
        // ffmpeg writes the Matroska file directly, with MPEG-2 video and a key frame every 12
        // frames.
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25",
                                "-t", "1.99", "-c:v", "mpeg2video", "-g", "12", file}));
        MkvInfoSourceAnalyser analyser;
        SourceInfo info;
        QCOMPARE(analyse(file, &info, &analyser), QList<int>{0});
        // The codec is reported as is, with no failure.
        QCOMPARE(info.videoCodecId, QStringLiteral("V_MPEG2"));
        QCOMPARE(info.frameRate.text(), QStringLiteral("25/1"));
        QCOMPARE(info.frameCount, TestMedia::frameCount(file));
        QCOMPARE(info.keyFrames, TestMedia::keyFrames(file));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("failure");
        // %1 is filled with the file's path. Only the start of the failure has to match, as the
        // startsWith check shows.
        QTest::newRow("text file") << QStringLiteral("text.mkv") << QStringLiteral("not a Matroska file: %1");
        QTest::newRow("audio only") << QStringLiteral("audio.mka") << QStringLiteral("no video track in %1");
        QTest::newRow("missing file")
            << QStringLiteral("missing.mkv") << QStringLiteral("mkvinfo failed (exit code 2): ");
        // mkvinfo lists what it finds of these without a complaint.
        QTest::newRow("cut short") << QStringLiteral("truncated.mkv")
                                   << QStringLiteral(
                                          "%1 is damaged: it is truncated (its Matroska segment declares ");
        QTest::newRow("video header without width")
            << QStringLiteral("zero-width.mkv")
            << QStringLiteral("damaged video header in %1: the video track's picture is 0x240 pixels");
    }
    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QString, failure);
        const QString file = path(name);
        if (name == QLatin1String("text.mkv"))
            QVERIFY(writeFile(file, "not a Matroska file\n"));
        if (name == QLatin1String("audio.mka"))
            QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"), {"-y", "-v", "error", "-f", "lavfi", "-i",
                                                              "sine=sample_rate=48000", "-t", "0.5", file}));
        // Both damaged files start from a whole TestMedia source that is then changed in memory.
        if (name == QLatin1String("truncated.mkv") || name == QLatin1String("zero-width.mkv")) {
            const QString whole = path(QStringLiteral("whole-") + name);
            QVERIFY(TestMedia::makeSource(whole));
            QFile source(whole);
            QVERIFY(source.open(QIODevice::ReadOnly));
            QByteArray data = source.readAll();
            if (name == QLatin1String("truncated.mkv")) {
                // Keeps the first two thirds of the bytes, so the segment's declared size is
                // larger than the file.
                data.truncate(data.size() * 2 / 3);
            } else {
                // The video's PixelWidth element, 320 in two bytes, becomes 0.
                const int width = data.indexOf(QByteArray("\xB0\x82\x01\x40", 4));
                QVERIFY(width > 0);
                // width+2 skips the element's ID byte and size byte, so only the two value bytes
                // become zero.
                data.replace(width + 2, 2, QByteArray(2, '\0'));
            }
            QVERIFY(writeFile(file, data));
        }

        MkvInfoSourceAnalyser analyser;
        SourceInfo info;
        RunRecorder *run = nullptr;
        // Every failure ends the run with -1, and the failure text is also the last info line.
        QCOMPARE(analyse(file, &info, &analyser, &run), QList<int>{-1});
        QVERIFY2(analyser.failure().startsWith(failure.arg(file)), qPrintable(analyser.failure()));
        QCOMPARE(run->infos.last(), analyser.failure());
        // Nothing of a failed run reaches the source's facts.
        QVERIFY(info.path.isEmpty());
        QVERIFY(!info.hasVideo());
    }

    void mkvinfoMissing()
    {
        const QByteArray searchPath = qgetenv("PATH");
        // With PATH pointing nowhere, the tool lookup fails.
        qputenv("PATH", "/nonexistent");
        MkvInfoSourceAnalyser analyser;
        SourceInfo info;
        const QList<int> results = analyse(path(QStringLiteral("closed.mkv")), &info, &analyser);
        // PATH is restored before the checks, so a failing comparison cannot leave later tests
        // without the tools.
        qputenv("PATH", searchPath);
        QCOMPARE(results, QList<int>{-1});
        QVERIFY2(analyser.failure().startsWith(QLatin1String("mkvinfo was not found")),
                 qPrintable(analyser.failure()));
    }

    void mkvinfoCrashes()
    {
        MkvInfoSourceAnalyser analyser;
        RunRecorder run(&analyser);
        analyser.analyse(path(QStringLiteral("closed.mkv")));
        // Waits until a tool process has started and its id is known.
        QVERIFY(QTest::qWaitFor([&analyser] { return analyser.processId() > 0; }, 10000));
        // SIGKILL cannot be caught, so the run must report a crash with signal 9.
        QCOMPARE(::kill(pid_t(analyser.processId()), SIGKILL), 0);
        QVERIFY(run.wait());
        QCOMPARE(run.results, QList<int>{-1});
        QCOMPARE(analyser.result().outcome, ToolResult::Outcome::Crashed);
        QCOMPARE(analyser.result().signal, SIGKILL);
        QVERIFY2(analyser.failure().endsWith(QLatin1String(" crashed (signal 9)")),
                 qPrintable(analyser.failure()));
    }

    // A second analysis started while the first runs replaces it: only the second reports.
    void secondAnalysisReplacesFirst()
    {
        MkvInfoSourceAnalyser analyser;
        RunRecorder run(&analyser);
        analyser.analyse(path(QStringLiteral("open.mkv")));
        // The second call comes while the first run is still going.
        analyser.analyse(path(QStringLiteral("scenes.mkv")));
        QVERIFY(run.wait());
        // The wait lets any late finished from the first run show up as a second result.
        QTest::qWait(300);
        QCOMPARE(run.results, QList<int>{0});
        SourceInfo info;
        analyser.fill(&info);
        // The key frames must come from scenes.mkv, the second file.
        QCOMPARE(info.keyFrames, TestMedia::keyFrames(path(QStringLiteral("scenes.mkv"))));
    }
};

QTEST_GUILESS_MAIN(TestMkvInfoSourceAnalyser)
#include "tst_mkv_info_source_analyser.moc"
