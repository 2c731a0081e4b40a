#include "analysers/media_info_analyser.h"
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Report : public QObject
{
    explicit Report(MediaInfoAnalyser *analyser)
    {
        auto note = [this](const QString &name) { order << name; };
        connect(analyser, &MediaInfoAnalyser::enableGui, this,
                [=](bool on) { note(QStringLiteral("enableGui(%1)").arg(on)); });
        connect(analyser, &MediaInfoAnalyser::sendInfos, this, [=](const QString &text) {
            infos << text;
            note(QStringLiteral("sendInfos"));
        });
        connect(analyser, &MediaInfoAnalyser::avcProfileLevel, this, [=](const QString &value) {
            profileLevel = value;
            note(QStringLiteral("avcProfileLevel"));
        });
        connect(analyser, &MediaInfoAnalyser::refframes, this, [=](int value) {
            refFrames = value;
            note(QStringLiteral("refframes"));
        });
        connect(analyser, &MediaInfoAnalyser::cabac, this, [=](bool value) {
            cabac = value;
            note(QStringLiteral("cabac"));
        });
        connect(analyser, &MediaInfoAnalyser::audioFormat, this, [=](const QString &value) {
            audioFormats << value;
            note(QStringLiteral("audioFormat"));
        });
        connect(analyser, &MediaInfoAnalyser::finished, this, [=](int state) {
            results << state;
            note(QStringLiteral("finished"));
        });
        connect(analyser, &MediaInfoAnalyser::averageBitrate, this, [=](int value) { bitrate = value; });
        connect(analyser, &MediaInfoAnalyser::aspectRatio, this, [=](double value) {
            aspect = value;
            note(QStringLiteral("aspectRatio"));
        });
        connect(analyser, &MediaInfoAnalyser::interlaced, this, [=](const QString &value) {
            scan << value;
            note(QStringLiteral("interlaced"));
        });
        connect(analyser, &MediaInfoAnalyser::frameRateMode, this, [=](bool value) {
            vfr << value;
            note(QStringLiteral("frameRateMode"));
        });
        connect(analyser, &MediaInfoAnalyser::x264Settings, this, [=](const QString &value) {
            x264 = value;
            note(QStringLiteral("x264Settings"));
        });
        connect(analyser, &MediaInfoAnalyser::minKeyInt, this,
                [=](const QString &value) { minKeyInt = value; });
        connect(analyser, &MediaInfoAnalyser::maxKeyInt, this,
                [=](const QString &value) { maxKeyInt = value; });
    }
    bool wait()
    {
        return QTest::qWaitFor([this] { return !results.isEmpty(); }, 60000);
    }

    QStringList order;
    QStringList infos;
    QString profileLevel;
    int refFrames = -1;
    int cabac = -1;
    QStringList audioFormats;
    QList<int> results;
    int bitrate = -1;
    double aspect = -1;
    QStringList scan;
    QList<bool> vfr;
    QString x264;
    QString minKeyInt;
    QString maxKeyInt;
};

// "High@L3.1" as MediaInfo writes profile and level, from ffprobe's view of the stream.
QString ffprobeProfileLevel(const QString &file)
{
    QByteArray out;
    TestMedia::run(QStringLiteral("ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                    QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                    QStringLiteral("stream=profile,level"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                    file},
                   &out);
    const QStringList fields = QString::fromUtf8(out).trimmed().split(QLatin1Char(','));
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
    QByteArray errors;
    TestMedia::run(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-i"), file, QStringLiteral("-map"), QStringLiteral("0:v"),
                    QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-bsf:v"),
                    QStringLiteral("trace_headers"), QStringLiteral("-f"), QStringLiteral("null"),
                    QStringLiteral("-")},
                   nullptr, &errors);
    for (const QByteArray &line : errors.split('\n')) {
        if (line.contains(" max_num_ref_frames "))
            return line.mid(line.lastIndexOf('=') + 1).trimmed().toInt();
    }
    return -1;
}

} // namespace

class TestMediaInfoAnalyser : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    Report *analyse(MediaInfoAnalyser *analyser, const QString &file)
    {
        auto *report = new Report(analyser);
        report->setParent(analyser);
        analyser->analyse(file);
        return report->wait() ? report : nullptr;
    }

    // A raw stream muxed by mkvmerge, with its timestamps from a v2 file when given.
    bool makeRawMux(const QString &file, const QString &timestamps)
    {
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
        Report *report = analyse(&analyser, file);
        QVERIFY(report);
        QCOMPARE(report->results, QList<int>{0});
        QCOMPARE(report->infos.first(), QStringLiteral("MediaInfo call: \"%1\" --Full \"%2\"")
                                            .arg(ToolLocator::executable(ToolLocator::mediainfo()), file));
        QCOMPARE(report->profileLevel, ffprobeProfileLevel(file));
        QVERIFY(report->profileLevel.startsWith(QLatin1String("High@L")));
        QCOMPARE(report->cabac, 1);
        // The header's count, which x264 raises above ref=3 for the B-pyramid.
        QCOMPARE(report->refFrames, spsReferenceFrames(file));
        QVERIFY(report->refFrames >= 3);
        QCOMPARE(report->aspect, 1.0);
        QCOMPARE(report->scan, QStringList{QStringLiteral("progressive")});
        QCOMPARE(report->vfr, QList<bool>{false});
        QVERIFY(report->audioFormats.contains(QStringLiteral("AAC")));
        for (const QString &option :
             {QStringLiteral("--cabac"), QStringLiteral("--ref 3"), QStringLiteral("--bframes 2"),
              QStringLiteral("--keyint 25"), QStringLiteral("--weightp 0"), QStringLiteral("--partitions ")})
            QVERIFY2(report->x264.contains(option), qPrintable(report->x264));
        QVERIFY2(report->bitrate >= 60 && report->bitrate < 200,
                 qPrintable(QString::number(report->bitrate)));
        // Properties first, then the window is enabled again, then the end.
        QCOMPARE(report->order.first(), QStringLiteral("enableGui(0)"));
        QCOMPARE(report->order.mid(report->order.size() - 2), (QStringList{"enableGui(1)", "finished"}));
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
        Report *report = analyse(&analyser, file);
        QVERIFY(report);
        QCOMPARE(report->results, QList<int>{0});
        QCOMPARE(report->scan, QStringList{QStringLiteral("TFF")});
        QCOMPARE(report->cabac, 0);
        QVERIFY2(report->x264.contains(QLatin1String("--no-cabac")), qPrintable(report->x264));
        QVERIFY2(report->x264.contains(QLatin1String("--tff")), qPrintable(report->x264));
    }

    void frameRateMode_data()
    {
        QTest::addColumn<bool>("variable");
        QTest::newRow("constant") << false;
        QTest::newRow("variable") << true;
    }
    // Raw streams without audio: the mode is reported although no audio section follows.
    void frameRateMode()
    {
        QFETCH(bool, variable);
        QString timestamps;
        if (variable) {
            timestamps = path(QStringLiteral("vfr.txt"));
            QFile file(timestamps);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray lines("# timestamp format v2\n");
            for (int frame = 0; frame < 20; ++frame)
                lines += QByteArray::number(frame < 10 ? frame * 40 : 400 + (frame - 10) * 100) + '\n';
            file.write(lines);
            file.close();
        }
        const QString file = path(QStringLiteral("%1.mkv").arg(QTest::currentDataTag()));
        QVERIFY(makeRawMux(file, timestamps));

        MediaInfoAnalyser analyser;
        Report *report = analyse(&analyser, file);
        QVERIFY(report);
        QCOMPARE(report->results, QList<int>{0});
        QCOMPARE(report->vfr, QList<bool>{variable});
        QVERIFY(report->audioFormats.isEmpty());
    }

    // Subtitle sections after the audio do not pass for audio formats.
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
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), muxed, video, srt}));

        MediaInfoAnalyser analyser;
        Report *report = analyse(&analyser, muxed);
        QVERIFY(report);
        QVERIFY(!report->audioFormats.isEmpty());
        for (const QString &format : qAsConst(report->audioFormats))
            QVERIFY2(format.startsWith(QLatin1String("AAC")), qPrintable(format));
    }

    void noReport()
    {
        MediaInfoAnalyser analyser;
        Report *report = analyse(&analyser, path(QStringLiteral("missing.mkv")));
        QVERIFY(report);
        QCOMPARE(report->results, QList<int>{-1});
        QVERIFY(report->profileLevel.isEmpty());
        QVERIFY(report->infos.last().startsWith(QLatin1String("MediaInfo gave no report")));
    }

    void mediainfoMissing()
    {
        const QByteArray searchPath = qgetenv("PATH");
        qputenv("PATH", "/nonexistent");
        MediaInfoAnalyser analyser;
        Report *report = analyse(&analyser, path(QStringLiteral("tff.mkv")));
        qputenv("PATH", searchPath);
        QVERIFY(report);
        QCOMPARE(report->results, QList<int>{-1});
        QVERIFY2(report->infos.last().startsWith(QLatin1String("mediainfo could not be started")),
                 qPrintable(report->infos.last()));
        QCOMPARE(report->order,
                 (QStringList{"enableGui(0)", "sendInfos", "sendInfos", "enableGui(1)", "finished"}));

        // The same analyser works once the tool is there.
        Report *second = analyse(&analyser, path(QStringLiteral("tff.mkv")));
        QVERIFY(second);
        QCOMPARE(second->results, QList<int>{0});
        QCOMPARE(second->scan, QStringList{QStringLiteral("TFF")});
    }
};

QTEST_GUILESS_MAIN(TestMediaInfoAnalyser)
#include "tst_media_info_analyser.moc"
