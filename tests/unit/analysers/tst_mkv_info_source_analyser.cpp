#include "analysers/mkv_info_source_analyser.h"
#include "analysers/mkv_info_summary.h"
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Everything an analysis reports, and the order of the signals.
struct Run : public QObject
{
    explicit Run(MkvInfoSourceAnalyser *analyser)
    {
        connect(analyser, &MkvInfoSourceAnalyser::enableGui, this,
                [this](bool on) { order << QStringLiteral("enableGui(%1)").arg(on); });
        connect(analyser, &MkvInfoSourceAnalyser::sendInfos, this, [this](const QString &text) {
            infos << text;
            order << QStringLiteral("sendInfos");
        });
        connect(analyser, &MkvInfoSourceAnalyser::keyFrameInfos, this, [this](const QStringList &list) {
            keyFrames << list;
            order << QStringLiteral("keyFrameInfos");
        });
        connect(analyser, &MkvInfoSourceAnalyser::videoTrackID, this, [this](int id) {
            videoTrack = id;
            order << QStringLiteral("videoTrackID");
        });
        connect(analyser, &MkvInfoSourceAnalyser::finished, this, [this] {
            ++finishedCount;
            order << QStringLiteral("finished");
        });
        connect(analyser, &MkvInfoSourceAnalyser::progress, this, [this](int lines) { progress << lines; });
        connect(analyser, &MkvInfoSourceAnalyser::frameCount, this, [this](int count) {
            frames << count;
            order << QStringLiteral("frameCount");
        });
        connect(analyser, &MkvInfoSourceAnalyser::fps, this, [this](double rate) {
            fps = rate;
            order << QStringLiteral("fps");
        });
        connect(analyser, &MkvInfoSourceAnalyser::subtitleTrack, this, [this](const SubtitleTrack &track) {
            subtitles << track;
            order << QStringLiteral("subtitleTrack");
        });
    }
    bool wait()
    {
        return QTest::qWaitFor([this] { return finishedCount > 0; }, 120000);
    }

    QStringList order;
    QStringList infos;
    QList<QStringList> keyFrames;
    QList<int> frames;
    QList<int> progress;
    QList<SubtitleTrack> subtitles;
    int videoTrack = -100;
    double fps = -1;
    int finishedCount = 0;
};

QList<int> displayIndices(const QStringList &entries)
{
    QList<int> indices;
    for (const QString &entry : entries)
        indices << entry.section(QLatin1Char(','), 0, 0).toInt();
    return indices;
}

} // namespace

class TestMkvInfoSourceAnalyser : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Three different pictures one after another: x264's scene-cut detection starts GOPs at
    // the cuts, so key frames are irregular.
    bool makeSceneCutSource(const QString &file)
    {
        const QString raw = file + QStringLiteral(".ffmpeg.mkv");
        const bool made =
            TestMedia::run(
                QStringLiteral("ffmpeg"),
                {QStringLiteral("-y"),
                 QStringLiteral("-v"),
                 QStringLiteral("error"),
                 QStringLiteral("-f"),
                 QStringLiteral("lavfi"),
                 QStringLiteral("-i"),
                 QStringLiteral("testsrc2=size=160x96:rate=25:d=1.32"),
                 QStringLiteral("-f"),
                 QStringLiteral("lavfi"),
                 QStringLiteral("-i"),
                 QStringLiteral("mandelbrot=size=160x96:rate=25"),
                 QStringLiteral("-f"),
                 QStringLiteral("lavfi"),
                 QStringLiteral("-i"),
                 QStringLiteral("rgbtestsrc=size=160x96:rate=25:d=0.76"),
                 QStringLiteral("-filter_complex"),
                 QStringLiteral(
                     "[1:v]trim=duration=0.92[m];[0:v][m][2:v]concat=n=3:v=1:a=0,format=yuv420p[v]"),
                 QStringLiteral("-map"),
                 QStringLiteral("[v]"),
                 QStringLiteral("-c:v"),
                 QStringLiteral("libx264"),
                 QStringLiteral("-preset"),
                 QStringLiteral("veryfast"),
                 QStringLiteral("-g"),
                 QStringLiteral("60"),
                 QStringLiteral("-bf"),
                 QStringLiteral("3"),
                 raw}) &&
            TestMedia::run(QStringLiteral("mkvmerge"),
                           {QStringLiteral("-q"), QStringLiteral("-o"), file, raw});
        QFile::remove(raw);
        return made;
    }

    void compareWithFfprobe(const QString &file)
    {
        MkvInfoSourceAnalyser analyser;
        Run run(&analyser);
        analyser.analyse(file);
        QVERIFY(run.wait());
        QCOMPARE(run.finishedCount, 1);
        QCOMPARE(run.videoTrack, 0);
        QCOMPARE(run.fps, 25.0);
        QCOMPARE(run.frames, QList<int>{TestMedia::frameCount(file)});
        QCOMPARE(run.keyFrames.size(), 1);
        const QList<int> expected = TestMedia::keyFrames(file);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(displayIndices(run.keyFrames.first()), expected);
        QCOMPARE(run.order.last(), QStringLiteral("finished"));
        QCOMPARE(run.order.at(run.order.size() - 2), QStringLiteral("enableGui(1)"));
        QCOMPARE(run.order.first(), QStringLiteral("enableGui(0)"));
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The line forms of older mkvinfo versions still read as before.
    void parseOlderListing()
    {
        const QString output =
            QStringLiteral("Track 1: video, codec ID: V_MPEG4/ISO/AVC, language: und, (23.976 frames/fields "
                           "per second for a "
                           "video track)\n"
                           "Track 2: audio, codec ID: A_AC3\n"
                           "Track 3: subtitles, codec ID: S_TEXT/UTF8, mkvmerge/mkvextract track ID: 2\n"
                           "I frame, track 1, timecode 0 (00:00:00.000), size 100\n"
                           "P frame, track 1, timecode 40 (00:00:00.040), size 50\n"
                           "B frame, track 2, timecode 40 (00:00:00.040), size 10\n"
                           "Track 4: video, codec ID: V_MPEG4/ISO/AVC\n"
                           "I frame, track 1, timecode 480 (00:00:00.480), size 90\n");
        const MkvInfoSummary summary = MkvInfoSummary::parse(output);
        QCOMPARE(summary.videoTrack, 1);
        QVERIFY(summary.hasFps);
        QCOMPARE(summary.fps, 23.976);
        QCOMPARE(summary.frameCount, 3);
        QCOMPARE(summary.keyFrames, (QStringList{QStringLiteral("0, 0 (00:00:00.000)"),
                                                 QStringLiteral("2, 480 (00:00:00.480)")}));
        QCOMPARE(summary.subtitleTracks.size(), 1);
        QCOMPARE(summary.subtitleTracks.first().trackId, 2);
        QCOMPARE(summary.subtitleTracks.first().codecId, QStringLiteral("S_TEXT/UTF8"));
        QCOMPARE(summary.trackText.count(QStringLiteral("\r\nTrack")), 3);
    }

    // Storage order is not presentation order: a key frame's index is the rank of its timestamp.
    void parseOpenGopListing()
    {
        const QString output = QStringLiteral(
            "Track 1: video, codec ID: V_MPEG4/ISO/AVC, mkvmerge/mkvextract track ID: 0, default duration: "
            "40.000ms (25.000 frames/fields per second for a video track)\n"
            "I frame, track 1, timestamp 00:00:00.000000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.120000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.040000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.080000000, size 10, adler 0x1\n"
            "I frame, track 1, timestamp 00:00:00.240000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.160000000, size 10, adler 0x1\n"
            "P frame, track 1, timestamp 00:00:00.200000000, size 10, adler 0x1\n");
        const MkvInfoSummary summary = MkvInfoSummary::parse(output);
        QCOMPARE(summary.videoTrackId, 0);
        QCOMPARE(summary.fps, 25.0);
        QCOMPARE(summary.frameCount, 7);
        QCOMPARE(summary.keyFrames, (QStringList{QStringLiteral("0, 00:00:00.000000000"),
                                                 QStringLiteral("6, 00:00:00.240000000")}));
    }

    void closedGops()
    {
        const QString file = path(QStringLiteral("closed.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 90;
        options.gop = 20;
        options.bframes = 3;
        options.sceneCut = false;
        QVERIFY(TestMedia::makeSource(file, options));
        compareWithFfprobe(file);
    }

    void sceneCutGops()
    {
        const QString file = path(QStringLiteral("scenes.mkv"));
        QVERIFY(makeSceneCutSource(file));
        const QList<int> keys = TestMedia::keyFrames(file);
        // Key frames near the two scene cuts (frames 33 and 56), far from multiples of the GOP size.
        QCOMPARE(keys.size(), 3);
        QVERIFY2(qAbs(keys.at(1) - 33) <= 2 && qAbs(keys.at(2) - 56) <= 2, "the scene cuts start GOPs");
        compareWithFfprobe(file);
    }

    void openGops()
    {
        const QString file = path(QStringLiteral("open.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 80;
        options.gop = 24;
        options.bframes = 3;
        options.openGop = true;
        options.sceneCut = false;
        QVERIFY(TestMedia::makeSource(file, options));
        compareWithFfprobe(file);
    }

    void logAndSignalOrder()
    {
        const QString file = path(QStringLiteral("order \"quoted\".mkv"));
        TestMedia::SourceOptions options;
        options.frames = 30;
        QVERIFY(TestMedia::makeSource(file, options));

        MkvInfoSourceAnalyser analyser;
        Run run(&analyser);
        analyser.analyse(file);
        QVERIFY(run.wait());
        QCOMPARE(run.infos.first(),
                 QStringLiteral("MkvInfoAnalyszer call: \"%1\" --ui-language en_US  -s \"%2\"")
                     .arg(ToolLocator::executable(ToolLocator::mkvinfo()), file));
        QCOMPARE(run.order,
                 (QStringList{"enableGui(0)", "sendInfos", "videoTrackID", "sendInfos", "fps", "sendInfos",
                              "frameCount", "sendInfos", "keyFrameInfos", "enableGui(1)", "finished"}));
        QCOMPARE(run.infos.at(1), QStringLiteral(" video track numer: 0"));
        QVERIFY(run.infos.at(2).startsWith(QLatin1String("\r\nTrack 1: video")));
        QVERIFY(run.infos.at(2).contains(QLatin1String("\r\nTrack 2: audio")));
        QCOMPARE(run.infos.at(3), QStringLiteral("MkvvInfo detected 30 frames 2 of them are key frames"));
        QVERIFY(!run.progress.isEmpty());
        for (int i = 1; i < run.progress.size(); ++i)
            QVERIFY(run.progress.at(i) > run.progress.at(i - 1));
    }

    void subtitleTracks()
    {
        const QString video = path(QStringLiteral("plain.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 25;
        QVERIFY(TestMedia::makeSource(video, options));
        const QString srt = path(QStringLiteral("s.srt"));
        const QString ass = path(QStringLiteral("s.ass"));
        QFile srtFile(srt);
        QVERIFY(srtFile.open(QIODevice::WriteOnly));
        srtFile.write("1\n00:00:00,200 --> 00:00:00,600\nHello\n");
        srtFile.close();
        QFile assFile(ass);
        QVERIFY(assFile.open(QIODevice::WriteOnly));
        assFile.write("[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
                      "Style: Default,Arial,20\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
                      "Dialogue: 0,0:00:00.20,0:00:00.60,Default,Hi\n");
        assFile.close();
        const QString file = path(QStringLiteral("subs.mkv"));
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), file, video,
                                QStringLiteral("--language"), QStringLiteral("0:eng"),
                                QStringLiteral("--track-name"), QStringLiteral("0:English, full"),
                                QStringLiteral("--default-track-flag"), QStringLiteral("0:no"), srt,
                                QStringLiteral("--language"), QStringLiteral("0:ger"),
                                QStringLiteral("--forced-display-flag"), QStringLiteral("0:yes"), ass}));

        MkvInfoSourceAnalyser analyser;
        Run run(&analyser);
        analyser.analyse(file);
        QVERIFY(run.wait());
        QCOMPARE(run.subtitles.size(), 2);
        SubtitleTrack english;
        english.trackId = 2;
        english.codecId = QStringLiteral("S_TEXT/UTF8");
        english.language = QStringLiteral("en");
        english.name = QStringLiteral("English, full");
        english.isDefault = false;
        SubtitleTrack german;
        german.trackId = 3;
        german.codecId = QStringLiteral("S_TEXT/ASS");
        german.language = QStringLiteral("de");
        german.forced = true;
        QCOMPARE(run.subtitles.at(0), english);
        QCOMPARE(run.subtitles.at(1), german);
        // The subtitle tracks come before the frame count, as for a source without them.
        QVERIFY(run.order.indexOf(QStringLiteral("subtitleTrack")) <
                run.order.indexOf(QStringLiteral("frameCount")));
        QCOMPARE(displayIndices(run.keyFrames.value(0)), TestMedia::keyFrames(file));
        QCOMPARE(run.finishedCount, 1);
    }

    void notMatroska()
    {
        const QString file = path(QStringLiteral("text.mkv"));
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a Matroska file\n");
        text.close();

        MkvInfoSourceAnalyser analyser;
        Run run(&analyser);
        analyser.analyse(file);
        QVERIFY(run.wait());
        QCOMPARE(run.finishedCount, 1);
        QCOMPARE(run.videoTrack, -100);
        QVERIFY(run.keyFrames.isEmpty() || run.keyFrames.first().isEmpty());
        QVERIFY(run.frames.isEmpty() || run.frames.first() == 0);
        QVERIFY(run.infos.join(QLatin1Char('\n')).contains(QLatin1String("No EBML head found")));
        QCOMPARE(run.order.at(run.order.size() - 2), QStringLiteral("enableGui(1)"));
    }

    void mkvinfoMissing()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "/nonexistent");
        MkvInfoSourceAnalyser analyser;
        Run run(&analyser);
        analyser.analyse(m_dir.filePath(QStringLiteral("closed.mkv")));
        const bool ended = run.wait();
        qputenv("PATH", path);
        QVERIFY(ended);
        QCOMPARE(run.finishedCount, 1);
        QVERIFY(run.keyFrames.isEmpty());
        QVERIFY(run.frames.isEmpty());
        QVERIFY2(run.infos.last().startsWith(QLatin1String("mkvinfo could not be started")),
                 qPrintable(run.infos.last()));
        QCOMPARE(run.order.mid(run.order.size() - 2), (QStringList{"enableGui(1)", "finished"}));
    }

    // A second analysis started while the first runs replaces it: only the second reports.
    void secondAnalysisReplacesFirst()
    {
        MkvInfoSourceAnalyser analyser;
        Run run(&analyser);
        analyser.analyse(path(QStringLiteral("open.mkv")));
        analyser.analyse(path(QStringLiteral("scenes.mkv")));
        QVERIFY(run.wait());
        QTest::qWait(300);
        QCOMPARE(run.finishedCount, 1);
        QCOMPARE(run.keyFrames.size(), 1);
        QCOMPARE(displayIndices(run.keyFrames.first()),
                 TestMedia::keyFrames(path(QStringLiteral("scenes.mkv"))));
    }
};

QTEST_GUILESS_MAIN(TestMkvInfoSourceAnalyser)
#include "tst_mkv_info_source_analyser.moc"
