/*
 * Tests the mkvextract runners and their static tag helpers against real Matroska files that
 * mkvmerge builds in a temporary folder. initTestCase makes one shared source of 60 frames, whose
 * folder name has dots and whose file name has quotes and a space. Each test starts a runner and
 * waits on an Events object, which records the runner's signals in arrival order. Time code,
 * subtitle and tag extraction are checked end to end, and extensionFor, trackTags and globalTags
 * are also fed crafted input. Where a test first runs the mkvinfo analyser, the track ids and uids
 * it reports are what the extractors receive.
 */
#include "analysers/mkv_info_source_analyser.h"
#include "runners/mkv_subtitle_extractor.h"
#include "runners/mkv_tag_extractor.h"
#include "runners/mkv_time_extractor.h"
#include "runners/tool_locator.h"
#include "test_media.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Signals of one runner in arrival order, as "name:value".
struct Events : public QObject
{
    // The runner's signals are connected with this object as context, so the lambdas are
    // disconnected when Events is destroyed, before the runner it watches.
    explicit Events(ToolRunner *runner)
    {
        // Each info line is kept in full in infos, and its place among the other signals is kept
        // in order.
        connect(runner, &ToolRunner::sendInfos, this, [this](const QString &text) {
            infos << text;
            order << QStringLiteral("sendInfos");
        });
        // Progress is kept apart and never enters order, so order only holds infos, timecodes and
        // finished.
        connect(runner, &ToolRunner::progress, this, [this](int percent) { progress << percent; });
        // Each finished state is both counted in results and stamped into order, so a test can see
        // what came just before the end.
        connect(runner, &ToolRunner::finished, this, [this](int state) {
            results << state;
            order << QStringLiteral("finished:%1").arg(state);
        });
        // timecodes exists only on MkvTimeExtractor; for other runners the cast gives null and
        // that signal is left unconnected.
        if (auto *time = qobject_cast<MkvTimeExtractor *>(runner)) {
            connect(time, &MkvTimeExtractor::timecodes, this, [this](const QString &file) {
                timecodeFiles << file;
                order << QStringLiteral("timecodes");
            });
        }
    }
    // Returns as soon as the first finished state arrives, true then or false after 60 s; it does
    // not wait for a second one.
    bool wait()
    {
        return QTest::qWaitFor([this] { return !results.isEmpty(); }, 60000);
    }

    // Entries look like "sendInfos", "timecodes" or "finished:0", in the order the signals came.
    QStringList order;
    QStringList infos;
    QList<int> progress;
    // Every finished state received; in these tests 0 is success and -1 is failure.
    QList<int> results;
    QStringList timecodeFiles;
};

} // namespace

class TestMkvExtractors : public QObject
{
    Q_OBJECT

private:
    // Removed with its content when the test object goes away, so every test writes below it.
    QTemporaryDir m_dir;
    QString m_source;
    QString m_temp;

    // Joins a relative name, which may hold subfolders, to the temporary folder.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A folder with dots: only the file name's extension is replaced.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("in.put/dir")));
        // The quotes and space check that the call text and output names keep the name whole.
        m_source = path(QStringLiteral("in.put/dir/movie \"cut\".mkv"));
        TestMedia::SourceOptions options;
        options.frames = 60;
        // 60 frames in groups of 20, so a key frame falls every 20 frames.
        options.gop = 20;
        QVERIFY(TestMedia::makeSource(m_source, options));
        m_temp = path(QStringLiteral("temp"));
        QVERIFY(QDir().mkpath(m_temp));
    }

    void timecodeExtraction()
    {
        MkvTimeExtractor extractor;
        Events events(&extractor);
        // An empty track id still ends up as 0 in the call text checked below.
        extractor.extract(m_source, QString(), m_temp);
        QVERIFY(events.wait());
        // Only the base name is kept: "movie \"cut\"" plus ".txt_timecode", placed in the
        // temporary folder, never next to the source.
        const QString output = m_temp + QStringLiteral("/movie \"cut\".txt_timecode");
        // The first info is the full command line, with every path in double quotes and the
        // executable as ToolLocator resolves it.
        QCOMPARE(events.infos.first(),
                 QStringLiteral("Mkv time code extractor call: \"%1\" timecodes_v2 \"%2\" 0:\"%3\"")
                     .arg(ToolLocator::executable(ToolLocator::mkvextract()), m_source, output));
        // timecodes comes right before finished:0, so a listener has the file name before the run
        // is reported done.
        QCOMPARE(events.order.mid(events.order.size() - 2), (QStringList{"timecodes", "finished:0"}));
        QCOMPARE(events.timecodeFiles, QStringList{output});

        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // trimmed drops the final newline, so no empty last line is counted.
        const QStringList lines = QString::fromUtf8(file.readAll()).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("# timestamp format v2"));
        // The header, one line per frame and the end of the last frame.
        QCOMPARE(lines.size(), 62);
        for (int i = 2; i < lines.size(); ++i)
            QVERIFY(lines.at(i).toDouble() > lines.at(i - 1).toDouble());
    }

    // Before a temporary folder is chosen, the time codes go next to the source instead of
    // to the root of the file system.
    void timecodesWithoutTemporaryFolder()
    {
        MkvTimeExtractor extractor;
        Events events(&extractor);
        // Track "0" with an empty temporary folder: the output lands in "in.put/dir" beside the
        // source.
        extractor.extract(m_source, QStringLiteral("0"), QString());
        QVERIFY(events.wait());
        const QString output = path(QStringLiteral("in.put/dir/movie \"cut\".txt_timecode"));
        QCOMPARE(events.results, QList<int>{0});
        QCOMPARE(events.timecodeFiles, QStringList{output});
        QVERIFY(QFileInfo::exists(output));
    }

    // The video track id the mkvinfo analyser reports is the one mkvextract takes, also when
    // the video is not the first track.
    void timecodesOfAnalysedVideoTrack()
    {
        const QString audio = path(QStringLiteral("audio.mka"));
        const QString source = path(QStringLiteral("audio first.mkv"));
        // -D leaves the video out, so audio.mka holds only the source's audio.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"), {QStringLiteral("-q"), QStringLiteral("-o"), audio,
                                                            QStringLiteral("-D"), m_source}));
        // The audio file comes first and -A drops the source's audio, so the video becomes track
        // 1.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"), {QStringLiteral("-q"), QStringLiteral("-o"),
                                                            source, audio, QStringLiteral("-A"), m_source}));

        MkvInfoSourceAnalyser analyser;
        QSignalSpy analysed(&analyser, &MkvInfoSourceAnalyser::finished);
        analyser.analyse(source);
        QVERIFY(analysed.wait(60000));
        SourceInfo info;
        analyser.fill(&info);
        const int trackId = info.videoTrackId;
        QCOMPARE(trackId, 1);

        MkvTimeExtractor extractor;
        Events events(&extractor);
        extractor.extract(source, QString::number(trackId), m_temp);
        QVERIFY(events.wait());
        QCOMPARE(events.results, QList<int>{0});
        QFile file(events.timecodeFiles.value(0));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Same count as the first track's extraction: 1 header, 60 frames and the end of the last
        // one.
        QCOMPARE(QString::fromUtf8(file.readAll()).trimmed().split(QLatin1Char('\n')).size(), 62);
    }

    void failedExtraction()
    {
        MkvTimeExtractor extractor;
        Events events(&extractor);
        // The source does not exist, so mkvextract runs but exits with code 2.
        extractor.extract(path(QStringLiteral("missing.mkv")), QStringLiteral("0"), m_temp);
        QVERIFY(events.wait());
        // A failed run reports -1 and no timecodes signal at all.
        QCOMPARE(events.results, QList<int>{-1});
        QVERIFY(events.timecodeFiles.isEmpty());
        QVERIFY(events.infos.contains(QStringLiteral("mkvextract failed (exit code 2)")));
        // The last info is the tool's own error line, passed through after the exit code message.
        QVERIFY2(events.infos.last().startsWith(QLatin1String(" Error:")), qPrintable(events.infos.last()));
    }

    void mkvextractMissing()
    {
        // With PATH pointing nowhere, the tool cannot be found and the process cannot start.
        const QByteArray searchPath = qgetenv("PATH");
        qputenv("PATH", "/nonexistent");
        MkvTimeExtractor extractor;
        Events events(&extractor);
        extractor.extract(m_source, QStringLiteral("0"), m_temp);
        const bool ended = events.wait();
        // PATH is restored before QVERIFY, because a failing QVERIFY returns at once and would
        // leave the other tests without their tools.
        qputenv("PATH", searchPath);
        QVERIFY(ended);
        QCOMPARE(events.results, QList<int>{-1});
        QVERIFY2(events.infos.last().contains(QLatin1String("could not be started")),
                 qPrintable(events.infos.last()));
        QVERIFY(events.infos.last().contains(QLatin1String("mkvextract")));
    }

    // A new call replaces a running one; only the new run's end is reported.
    void newCallReplacesRunningOne()
    {
        MkvTimeExtractor extractor;
        Events events(&extractor);
        const QString other = path(QStringLiteral("temp2"));
        QVERIFY(QDir().mkpath(other));
        extractor.extract(m_source, QStringLiteral("0"), m_temp);
        // Called again before the first run ends; only this second call's folder must receive the
        // file.
        extractor.extract(m_source, QStringLiteral("0"), other);
        QVERIFY(events.wait());
        // Extra wait so that a late finished from the replaced run would still show up as a second
        // result.
        QTest::qWait(500);
        QCOMPARE(events.results, QList<int>{0});
        QCOMPARE(events.timecodeFiles, QStringList{other + QStringLiteral("/movie \"cut\".txt_timecode")});
    }

    // Codec ids map to file extensions; WebVTT and an empty codec give an empty extension, which
    // marks a track as not extractable.
    void extensions_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("extension");
        QTest::newRow("SRT") << "S_TEXT/UTF8"
                             << "srt";
        QTest::newRow("ASS") << "S_TEXT/ASS"
                             << "ass";
        QTest::newRow("SSA") << "S_TEXT/SSA"
                             << "ssa";
        QTest::newRow("VobSub") << "S_VOBSUB"
                                << "idx";
        QTest::newRow("PGS") << "S_HDMV/PGS"
                             << "pgs";
        QTest::newRow("WebVTT") << "S_TEXT/WEBVTT"
                                << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void extensions()
    {
        QFETCH(QString, codec);
        QFETCH(QString, extension);
        QCOMPARE(MkvSubtitleExtractor::extensionFor(codec), extension);
    }

    // The tracks mkvinfo finds, extracted with one call; a codec without a file format is skipped.
    void subtitleExtraction()
    {
        const QString srt = path(QStringLiteral("s.srt"));
        const QString ass = path(QStringLiteral("s.ass"));
        const QString vtt = path(QStringLiteral("s.vtt"));
        // mkvmerge appends these after the source's tracks in the order srt, vtt, ass, so they
        // become tracks 2, 3 and 4, as the expected names show.
        const QList<QPair<QString, QByteArray>> files = {
            {srt, "1\n00:00:00,200 --> 00:00:00,600\nHello\n"},
            {ass, "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
                  "Style: Default,Arial,20\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
                  "Dialogue: 0,0:00:00.20,0:00:00.60,Default,Hi there\n"},
            {vtt, "WEBVTT\n\n00:00.200 --> 00:00.600\nWeb\n"}};
        for (const auto &file : files) {
            QFile out(file.first);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file.second);
        }
        const QString source = path(QStringLiteral("subs.mkv"));
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"), {QStringLiteral("-q"), QStringLiteral("-o"),
                                                            source, m_source, srt, vtt, ass}));

        MkvInfoSourceAnalyser analyser;
        QSignalSpy analysed(&analyser, &MkvInfoSourceAnalyser::finished);
        analyser.analyse(source);
        QVERIFY(analysed.wait(60000));
        SourceInfo info;
        analyser.fill(&info);
        const QList<SubtitleTrack> tracks = info.subtitleTracks;
        // All three subtitle tracks are reported, the WebVTT one included; skipping happens only
        // in the extractor.
        QCOMPARE(tracks.size(), 3);

        MkvSubtitleExtractor extractor;
        Events events(&extractor);
        extractor.extract(source, tracks, m_temp);
        QVERIFY(events.wait());
        QCOMPARE(events.results, QList<int>{0});
        // Both extractable tracks go into one mkvextract call.
        QCOMPARE(events.infos.filter(QStringLiteral("Mkv subtitle extractor call: ")).size(), 1);
        // The first info names the skipped WebVTT codec, before the call line.
        QVERIFY(events.infos.first().contains(QLatin1String("S_TEXT/WEBVTT")));

        // Names are the source base name, "_track", the track id and the codec's extension, in the
        // temporary folder.
        const QStringList expected{m_temp + QStringLiteral("/subs_track2.srt"),
                                   m_temp + QStringLiteral("/subs_track4.ass")};
        QCOMPARE(extractor.subtitleFiles(), expected);
        // Only the extracted tracks remain, in their order; index 1, the WebVTT track, is dropped.
        QCOMPARE(extractor.subtitleTracks(), (QList<SubtitleTrack>{tracks.at(0), tracks.at(2)}));
        QFile srtOut(expected.at(0));
        QVERIFY(srtOut.open(QIODevice::ReadOnly));
        QVERIFY(srtOut.readAll().contains("Hello"));
        QFile assOut(expected.at(1));
        QVERIFY(assOut.open(QIODevice::ReadOnly));
        QVERIFY(assOut.readAll().contains("Hi there"));
    }

    void nothingToExtract()
    {
        SubtitleTrack webVtt;
        webVtt.trackId = 2;
        webVtt.codecId = QStringLiteral("S_TEXT/WEBVTT");
        MkvSubtitleExtractor extractor;
        Events events(&extractor);
        // With nothing to extract, finished is sent inside extract, so results is checked without
        // waiting.
        extractor.extract(m_source, {webVtt}, m_temp);
        // Reported at once: no tool is started.
        QCOMPARE(events.results, QList<int>{0});
        QVERIFY(extractor.subtitleFiles().isEmpty());
        QVERIFY(events.infos.filter(QStringLiteral("call:")).isEmpty());
    }

    // The video track's tags, extracted by the real mkvextract and picked out for mkvmerge: only
    // the track's own, without its old target and the statistics mkvmerge rewrites.
    void videoTrackTags()
    {
        const QString tagged = path(QStringLiteral("tagged.mkv"));
        const QString tags = path(QStringLiteral("director.xml"));
        QFile file(tags);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(
            "<?xml version=\"1.0\"?><Tags><Tag><Targets><TargetTypeValue>30</TargetTypeValue></Targets>"
            "<Simple><Name>DIRECTOR</Name><String>A &lt;b&gt; &amp; \"c\"</String></Simple></Tag></Tags>");
        file.close();
        // The same DIRECTOR tag goes to track 1 and to track 0, so trackTags must pick the right
        // copy; mkvmerge also adds statistics tags.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), tagged, QStringLiteral("--tags"),
                                QStringLiteral("1:") + tags, QStringLiteral("--tags"),
                                QStringLiteral("0:") + tags, m_source}));
        MkvInfoSourceAnalyser analyser;
        QSignalSpy analysed(&analyser, &ToolRunner::finished);
        analyser.analyse(tagged);
        QVERIFY(analysed.wait(60000));
        SourceInfo info;
        analyser.fill(&info);
        // trackTags below needs the video track uid the analyser found.
        QVERIFY(!info.videoTrack.uid.isEmpty());

        MkvTagExtractor extractor;
        Events events(&extractor);
        // A space in the output name checks that the tag file path is passed whole.
        const QString all = path(QStringLiteral("temp/all tags.xml"));
        extractor.extract(tagged, all);
        QVERIFY(QTest::qWaitFor([&events] { return !events.results.isEmpty(); }, 60000));
        QCOMPARE(events.results, QList<int>{0});
        QFile allFile(all);
        QVERIFY(allFile.open(QIODevice::ReadOnly));
        const QByteArray extracted = allFile.readAll();
        QVERIFY(extracted.contains("NUMBER_OF_FRAMES"));

        QString error;
        // Keeps only the tags whose target is this uid, without the TrackUID target or the
        // statistics.
        const QByteArray own = MkvTagExtractor::trackTags(extracted, info.videoTrack.uid, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // One tag: the copy meant for track 1 is not picked up.
        QCOMPARE(own.count("<Tag>"), 1);
        QVERIFY(own.contains("<TargetTypeValue>30</TargetTypeValue>"));
        QVERIFY(!own.contains("TrackUID"));
        QVERIFY(!own.contains("NUMBER_OF_FRAMES") && !own.contains("_STATISTICS"));
        // mkvmerge reads it back as the new track's tags, text unchanged.
        QFile ownFile(path(QStringLiteral("temp/own.xml")));
        QVERIFY(ownFile.open(QIODevice::WriteOnly));
        ownFile.write(own);
        ownFile.close();
        const QString remuxed = path(QStringLiteral("remuxed.mkv"));
        QVERIFY(
            TestMedia::run(QStringLiteral("mkvmerge"),
                           {QStringLiteral("-q"), QStringLiteral("-o"), remuxed, QStringLiteral("-A"),
                            QStringLiteral("--tags"), QStringLiteral("0:") + ownFile.fileName(), m_source}));
        QByteArray identified;
        TestMedia::run(QStringLiteral("mkvmerge"), {QStringLiteral("-J"), remuxed}, &identified);
        // The JSON shows the value with the XML entities undone, which proves the text came
        // through unchanged.
        QVERIFY2(identified.contains("\"tag_director\": \"A <b> & \\\"c\\\"\""), identified.constData());

        // Nothing for another track, no document, or a document that is no tag list.
        QVERIFY(MkvTagExtractor::trackTags(extracted, QStringLiteral("1")).isEmpty());
        QVERIFY(MkvTagExtractor::trackTags(QByteArray(), info.videoTrack.uid).isEmpty());
        error.clear();
        // A document cut off in the middle gives nothing and sets an error.
        QVERIFY(MkvTagExtractor::trackTags("<Tags><Tag><Targets>", info.videoTrack.uid, &error).isEmpty());
        QVERIFY(!error.isEmpty());
        error.clear();
        // A list of a few MiB (a large tag of another track) is read; only one past 64 MiB is refused.
        QVERIFY(MkvTagExtractor::trackTags(QByteArray(64 * 1024 * 1024 + 1, ' '), info.videoTrack.uid, &error)
                    .isEmpty());
        QVERIFY(!error.isEmpty());
        error.clear();
        // A 5 MiB tag aimed at another track is put before the closing </Tags>.
        const QByteArray large = QByteArray(extracted).replace(
            "</Tags>", "<Tag><Targets><TrackUID>1</TrackUID></Targets><Simple><Name>BIG</Name><String>" +
                           QByteArray(5 * 1024 * 1024, 'x') + "</String></Simple></Tag></Tags>");
        // The large foreign tag is read past and dropped, so the result equals the small document
        // from before.
        QCOMPARE(MkvTagExtractor::trackTags(large, info.videoTrack.uid, &error), own);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The segment's tags and title as the analysis and the tag extractor read them: the tags that
    // target nothing, with their target type, never a track's, an edition's or a chapter's.
    void segmentTagsAndTitle()
    {
        const QString tagged = path(QStringLiteral("segment.mkv"));
        const QString tags = path(QStringLiteral("segment.xml"));
        QFile file(tags);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Target type 50 with a title and encoder settings, written as global tags and also as
        // track 0's tags.
        file.write(
            "<?xml version=\"1.0\"?><Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>"
            "<Simple><Name>TITLE</Name><String>Le &lt;film&gt; &amp; \"co\"</String></Simple>"
            "<Simple><Name>ENCODER_SETTINGS</Name><String>crf=23</String></Simple></Tag></Tags>");
        file.close();
        const QString title = QStringLiteral("Mon \"film\" (1)");
        // The title has quotes and brackets, so the analyser must give it back unchanged.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), tagged, QStringLiteral("--title"),
                                title, QStringLiteral("--global-tags"), tags, QStringLiteral("--tags"),
                                QStringLiteral("0:") + tags, m_source}));
        MkvInfoSourceAnalyser analyser;
        QSignalSpy analysed(&analyser, &ToolRunner::finished);
        analyser.analyse(tagged);
        QVERIFY(analysed.wait(60000));
        SourceInfo info;
        analyser.fill(&info);
        QCOMPARE(info.title, title);

        MkvTagExtractor extractor;
        Events events(&extractor);
        const QString all = path(QStringLiteral("temp/segment tags.xml"));
        extractor.extract(tagged, all);
        QVERIFY(QTest::qWaitFor([&events] { return !events.results.isEmpty(); }, 60000));
        QFile allFile(all);
        QVERIFY(allFile.open(QIODevice::ReadOnly));
        QString error;
        // Keeps tags that target no uid, with their target type; the copy on track 0 and the
        // statistics are left out.
        const QByteArray global = MkvTagExtractor::globalTags(allFile.readAll(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(global.contains("<Name>ENCODER_SETTINGS</Name>"));
        QVERIFY(!global.contains("UID") && !global.contains("NUMBER_OF_FRAMES"));
        // mkvmerge takes it back as the segment's tags, text unchanged.
        QFile globalFile(path(QStringLiteral("temp/global.xml")));
        QVERIFY(globalFile.open(QIODevice::WriteOnly));
        globalFile.write(global);
        globalFile.close();
        const QString remuxed = path(QStringLiteral("segment-remuxed.mkv"));
        // --no-global-tags keeps the source's own global tags out, so only the extracted ones
        // reach the new file.
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               {QStringLiteral("-q"), QStringLiteral("-o"), remuxed,
                                QStringLiteral("--global-tags"), globalFile.fileName(),
                                QStringLiteral("--no-global-tags"), m_source}));
        QProcess extract;
        // mkvextract found through PATH, writing the tags to standard output through "-".
        extract.start(QStringLiteral("mkvextract"), {remuxed, QStringLiteral("tags"), QStringLiteral("-")});
        QVERIFY(extract.waitForFinished(60000));
        const QByteArray back = extract.readAllStandardOutput();
        QVERIFY2(back.contains("<String>Le &lt;film&gt; &amp; \"co\"</String>") && back.contains("crf=23"),
                 back.constData());

        // Tags of an edition or a chapter are no segment tags; a tag without Targets is one.
        QVERIFY(MkvTagExtractor::globalTags("<Tags><Tag><Targets><ChapterUID>5</ChapterUID></Targets>"
                                            "<Simple><Name>A</Name><String>b</String></Simple></Tag>"
                                            "<Tag><Targets><EditionUID>6</EditionUID></Targets>"
                                            "<Simple><Name>A</Name><String>b</String></Simple></Tag></Tags>")
                    .isEmpty());
        // A tag with no Targets at all counts as a segment tag.
        QVERIFY(MkvTagExtractor::globalTags(
                    "<Tags><Tag><Simple><Name>A</Name><String>b</String></Simple></Tag></Tags>")
                    .contains("<Name>A</Name>"));
        error.clear();
        // Five MiB of text that is no XML gives nothing and sets an error.
        QVERIFY(MkvTagExtractor::globalTags(QByteArray(5 * 1024 * 1024, 'x'), &error).isEmpty());
        QVERIFY(!error.isEmpty());
    }
};

// Runs the tests under a QCoreApplication, whose event loop carries the runners' signals during
// the waits.
QTEST_GUILESS_MAIN(TestMkvExtractors)
#include "tst_mkv_extractors.moc"
