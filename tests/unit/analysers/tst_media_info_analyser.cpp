/*
 * Checks MediaInfoAnalyser on Matroska files made with TestMedia, ffmpeg and mkvmerge. The
 * SourceInfo it fills is compared with what ffprobe or trace_headers read, or with the settings
 * used to encode. Every run goes through analyseToEnd: start, wait for finished, then fill the
 * SourceInfo. The cases cover progressive and interlaced video, chroma sampling and bit depth,
 * constant and variable frame rates, subtitle tracks, a file with no report and a missing
 * mediainfo. mediainfoMissing reuses tff.mkv from interlacedSourceWithoutCabac, so it depends on
 * slot order.
 */
#include "analysers/media_info_analyser.h"
#include "run_recorder.h"
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// "High@L3.1" as MediaInfo writes profile and level, from ffprobe's view of the stream.
QString ffprobeProfileLevel(const QString &file)
{
    // ffprobe prints the first video stream's profile and level as one csv line, such as
    // "High,31".
    QByteArray out;
    TestMedia::run(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                    QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                    QStringLiteral("stream=profile,level"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                    file},
                   &out);
    const QStringList fields = QString::fromUtf8(out).trimmed().split(QLatin1Char(','));
    // Anything other than two fields, for example when ffprobe fails, gives an empty string that
    // no analyser value will equal.
    if (fields.size() != 2)
        return QString();
    const int level = fields.at(1).toInt();
    const QString levelText = level % 10 == 0 ? QString::number(level / 10)
                                              : QStringLiteral("%1.%2").arg(level / 10).arg(level % 10);
    return fields.at(0) + QStringLiteral("@L") + levelText;
}

// The reference-frame count of the stream's first SPS, as FFmpeg reads it.
int spsReferenceFrames(const QString &file)
{
    // -map 0:v keeps audio out of the trace, which is read from stderr.
    QByteArray errors;
    TestMedia::run(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-i"), file, QStringLiteral("-map"), QStringLiteral("0:v"),
                    QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-bsf:v"),
                    QStringLiteral("trace_headers"), QStringLiteral("-f"), QStringLiteral("null"),
                    QStringLiteral("-")},
                   nullptr, &errors);
    // Only the first line that names max_num_ref_frames counts. Its value is the text after the
    // last '='.
    for (const QByteArray &line : errors.split('\n')) {
        if (line.contains(" max_num_ref_frames "))
            return line.mid(line.lastIndexOf('=') + 1).trimmed().toInt();
    }
    // -1 when the trace has no such line, which no analyser count will match.
    return -1;
}

} // namespace

class TestMediaInfoAnalyser : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    static QList<int> analyse(const QString &file, SourceInfo *info, MediaInfoAnalyser *analyser,
                              RunRecorder **recorder = nullptr)
    {
        // Hands the run to analyseToEnd, which fills info only after finished and gives an empty
        // list on a timeout.
        return analyseToEnd(analyser, file, info, recorder);
    }

    // A raw stream muxed by mkvmerge, with its timestamps from a v2 file when given.
    bool makeRawMux(const QString &file, const QString &timestamps)
    {
        // An intermediate raw H.264 file next to the output. It has 20 frames and no B-frames, so
        // decoding order equals display order.
        const QString raw = file + QStringLiteral(".264");
        if (!TestMedia::run(QStringLiteral("ffmpeg"),
                            {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=160x96:rate=25"), QStringLiteral("-frames:v"),
                             QStringLiteral("20"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                             QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-bf"),
                             QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("h264"), raw}))
            return false;
        QStringList arguments{QStringLiteral("-q"), QStringLiteral("-o"), file};
        if (!timestamps.isEmpty())
            arguments << QStringLiteral("--timestamps") << QStringLiteral("0:") + timestamps;
        else
            arguments << QStringLiteral("--default-duration") << QStringLiteral("0:25fps");
        // false when either ffmpeg or mkvmerge fails.
        return TestMedia::run(QStringLiteral("mkvmerge"), arguments << raw);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void progressiveSource()
    {
        const QString file = path(QStringLiteral("progressive \"one\".mkv"));
        TestMedia::SourceOptions options;
        options.frames = 50;
        options.gop = 25;
        options.bframes = 2;
        options.extraX264Params = QStringList{QStringLiteral("ref=3"), QStringLiteral("weightp=0")};
        QVERIFY(TestMedia::makeSource(file, options));

        MediaInfoAnalyser analyser;
        SourceInfo info;
        RunRecorder *run = nullptr;
        QCOMPARE(analyse(file, &info, &analyser, &run), QList<int>{0});
        // The first info line is the exact command, with the executable and the file each in
        // double quotes, even with the quotes in this file name.
        QCOMPARE(run->infos.value(0), QStringLiteral("MediaInfo call: \"%1\" --Full \"%2\"")
                                          .arg(ToolLocator::executable(ToolLocator::mediainfo()), file));
        QVERIFY(analyser.failure().isEmpty());
        // Must equal ffprobe's reading turned into MediaInfo's form.
        QCOMPARE(info.profileLevel, ffprobeProfileLevel(file));
        QVERIFY(info.profileLevel.startsWith(QLatin1String("High@L")));
        QVERIFY(info.cabac);
        // The header's count, which x264 raises above ref=3 for the B-pyramid.
        QCOMPARE(info.refFrames, spsReferenceFrames(file));
        QVERIFY(info.refFrames >= 3);
        QCOMPARE(info.aspectRatio, 1.0);
        QCOMPARE(info.scanType, QStringLiteral("progressive"));
        QVERIFY(!info.vfr);
        QVERIFY(!info.originalFrameRate.isValid()); // no pulldown
        QCOMPARE(info.chromaSubsampling, QStringLiteral("4:2:0"));
        QCOMPARE(info.bitDepth, 8);
        QCOMPARE(info.audioFormat, QStringLiteral("aac"));
        QCOMPARE(info.audioTracks.size(), 1);
        QCOMPARE(info.audioTracks.first().trackId, 1);
        QCOMPARE(info.audioTracks.first().format, QStringLiteral("aac"));
        for (const QString &option :
             {QStringLiteral("--cabac"), QStringLiteral("--ref 3"), QStringLiteral("--bframes 2"),
              QStringLiteral("--keyint 25"), QStringLiteral("--weightp 0"), QStringLiteral("--partitions ")})
            QVERIFY2(info.x264Settings.contains(option), qPrintable(info.x264Settings));
        // A loose range for a 50-frame 160x96 file. On failure the message prints the value.
        QVERIFY2(info.averageBitrate >= 60 && info.averageBitrate < 200,
                 qPrintable(QString::number(info.averageBitrate)));
        // Fields that belong to mkvinfo stay as they were.
        QVERIFY(info.path.isEmpty());
        // -1 shows the field was left untouched, since only mkvinfo sets it.
        QCOMPARE(info.videoTrackId, -1);
    }

    void interlacedSourceWithoutCabac()
    {
        const QString file = path(QStringLiteral("tff.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 30;
        options.tff = true;
        options.extraX264Params = QStringList{QStringLiteral("cabac=0")};
        QVERIFY(TestMedia::makeSource(file, options));

        MediaInfoAnalyser analyser;
        SourceInfo info;
        QCOMPARE(analyse(file, &info, &analyser), QList<int>{0});
        QCOMPARE(info.scanType, QStringLiteral("tff"));
        QVERIFY(!info.cabac);
        QVERIFY2(info.x264Settings.contains(QLatin1String("--no-cabac")), qPrintable(info.x264Settings));
        QVERIFY2(info.x264Settings.contains(QLatin1String("--tff")), qPrintable(info.x264Settings));
    }

    void sampling_data()
    {
        QTest::addColumn<QString>("pixelFormat");
        QTest::addColumn<QString>("chroma");
        QTest::addColumn<int>("bitDepth");
        QTest::newRow("10 bit") << QStringLiteral("yuv420p10le") << QStringLiteral("4:2:0") << 10;
        QTest::newRow("4:2:2") << QStringLiteral("yuv422p") << QStringLiteral("4:2:2") << 8;
    }
    // What the job needs to refuse sources its 8-bit 4:2:0 edges cannot match.
    void sampling()
    {
        QFETCH(QString, pixelFormat);
        QFETCH(QString, chroma);
        QFETCH(int, bitDepth);
        const QString file = path(pixelFormat + QStringLiteral(".mkv"));
        // 0.4 s at 25 fps is 10 frames, with no audio input. So audio stays empty, and the test
        // expects an averageBitrate of -1.
        QVERIFY(
            TestMedia::run(QStringLiteral("ffmpeg"),
                           {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25", "-t",
                            "0.4", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", pixelFormat, file}));
        MediaInfoAnalyser analyser;
        SourceInfo info;
        QCOMPARE(analyse(file, &info, &analyser), QList<int>{0});
        QCOMPARE(info.chromaSubsampling, chroma);
        QCOMPARE(info.bitDepth, bitDepth);
        QCOMPARE(info.profileLevel, ffprobeProfileLevel(file));
        QVERIFY(info.audioFormat.isEmpty());
        QVERIFY(info.audioTracks.isEmpty());
        QCOMPARE(info.averageBitrate, -1);
    }

    void frameRateMode_data()
    {
        QTest::addColumn<bool>("variable");
        QTest::newRow("constant") << false;
        QTest::newRow("variable") << true;
    }
    // Raw streams without audio.
    void frameRateMode()
    {
        QFETCH(bool, variable);
        QString timestamps;
        if (variable) {
            timestamps = path(QStringLiteral("vfr.txt"));
            QFile file(timestamps);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Frames 0 to 9 are 40 ms apart (0 to 360), and frames 10 to 19 are 100 ms apart from
            // 400. For example, frame 12 is at 600. Two frame lengths make the rate variable.
            QByteArray lines("# timestamp format v2\n");
            for (int frame = 0; frame < 20; ++frame)
                lines += QByteArray::number(frame < 10 ? frame * 40 : 400 + (frame - 10) * 100) + '\n';
            file.write(lines);
            file.close();
        }
        // Named after the data tag: constant.mkv or variable.mkv.
        const QString file = path(QStringLiteral("%1.mkv").arg(QTest::currentDataTag()));
        QVERIFY(makeRawMux(file, timestamps));

        MediaInfoAnalyser analyser;
        SourceInfo info;
        QCOMPARE(analyse(file, &info, &analyser), QList<int>{0});
        // Only the timestamp file makes the difference.
        QCOMPARE(info.vfr, variable);
        // Frames of varying length are no repeated fields.
        QVERIFY(!info.originalFrameRate.isValid());
        QVERIFY(info.audioFormat.isEmpty());
    }

    // Subtitle sections after the audio are no audio tracks.
    void subtitlesAreNoAudio()
    {
        const QString video = path(QStringLiteral("with audio.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 25;
        QVERIFY(TestMedia::makeSource(video, options));
        const QString srt = path(QStringLiteral("s.srt"));
        QFile file(srt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:00,200 --> 00:00:00,600\nHello\n");
        file.close();
        const QString muxed = path(QStringLiteral("subs.mkv"));
        // The srt file is added after the audio-bearing video, so the subtitle track follows the
        // audio track.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), muxed, video, srt}));

        MediaInfoAnalyser analyser;
        SourceInfo info;
        QCOMPARE(analyse(muxed, &info, &analyser), QList<int>{0});
        QCOMPARE(info.audioTracks.size(), 1);
        QCOMPARE(info.audioTracks.first().format, QStringLiteral("aac"));
        QCOMPARE(info.audioFormat, QStringLiteral("aac"));
    }

    void noReport()
    {
        // The file is never created.
        const QString file = path(QStringLiteral("missing.mkv"));
        MediaInfoAnalyser analyser;
        SourceInfo info;
        RunRecorder *run = nullptr;
        QCOMPARE(analyse(file, &info, &analyser, &run), QList<int>{-1});
        QCOMPARE(analyser.failure(), QStringLiteral("MediaInfo gave no report for %1.").arg(file));
        QCOMPARE(run->infos.last(), analyser.failure());
        // A failed run leaves the fields it would fill empty.
        QVERIFY(info.profileLevel.isEmpty());
        QVERIFY(info.scanType.isEmpty());
    }

    void mediainfoMissing()
    {
        const QByteArray searchPath = qgetenv("PATH");
        // With PATH pointing nowhere, the tool lookup fails.
        qputenv("PATH", "/nonexistent");
        MediaInfoAnalyser analyser;
        SourceInfo info;
        const QList<int> results = analyse(path(QStringLiteral("tff.mkv")), &info, &analyser);
        // PATH is restored before any check, so a failing QCOMPARE cannot leave later tests
        // without the tools.
        qputenv("PATH", searchPath);
        QCOMPARE(results, QList<int>{-1});
        QVERIFY2(analyser.failure().startsWith(QLatin1String("mediainfo was not found")),
                 qPrintable(analyser.failure()));

        // The same analyser works once the tool is there, and forgets the failure.
        QCOMPARE(analyse(path(QStringLiteral("tff.mkv")), &info, &analyser), QList<int>{0});
        QVERIFY(analyser.failure().isEmpty());
        QCOMPARE(info.scanType, QStringLiteral("tff"));
    }
};

QTEST_GUILESS_MAIN(TestMediaInfoAnalyser)
#include "tst_media_info_analyser.moc"
