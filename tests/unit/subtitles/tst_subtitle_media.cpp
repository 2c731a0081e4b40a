/*
 * Checks subtitle cutting with external mkvmerge and mkvextract through the TestMedia helpers. The
 * first test checks those helpers: writing SRT, ASS and SSA files, muxing them with language, name
 * and flags into a small video, and reading tracks and cues back. The second extracts the muxed
 * tracks, cuts them with SubtitleCutter, muxes the cut files again and reads the cues back, so the
 * times the cutter writes are checked as the muxer reads them.
 */
#include "subtitles/subtitle_cutter.h"
#include "test_media.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A kept span from start to end seconds, to the millisecond.
TimeRange span(double start, double end)
{
    return {Rational(qRound64(start * 1000), 1000), Rational(qRound64(end * 1000), 1000)};
}

using TestMedia::SubtitleCue;

QString describe(const QList<SubtitleCue> &cues)
{
    QStringList parts;
    for (const SubtitleCue &cue : cues)
        parts << QStringLiteral("%1-%2:%3").arg(cue.start, 0, 'f', 3).arg(cue.end, 0, 'f', 3).arg(cue.text);
    return parts.join(QLatin1Char('|'));
}

TestMedia::SourceOptions smallSource(int frames)
{
    TestMedia::SourceOptions options;
    options.width = 160;
    options.height = 120;
    options.frames = frames;
    options.audio = false;
    return options;
}

} // namespace

class TestSubtitleMedia : public QObject
{
    Q_OBJECT

private slots:
    // The test helpers themselves: generated files, muxed tracks with their flags, cues read back.
    void helpers()
    {
        QTemporaryDir dir;
        const QList<SubtitleCue> srtCues{{0.5, 1.25, QStringLiteral("Gr\u00fc\u00dfe, <i>zwei</i>\nZeile")},
                                         {2.0, 3.0, QStringLiteral("Second")}};
        const QList<SubtitleCue> assCues{{1.5, 3.25, QStringLiteral("Hello, {\\i1}world{\\i0}\nline two")},
                                         {0.2, 0.9, QStringLiteral("early")}};
        const QList<SubtitleCue> ssaCues{{1.0, 2.0, QStringLiteral("old style")}};
        const QString srt = dir.filePath(QStringLiteral("a.srt"));
        const QString ass = dir.filePath(QStringLiteral("b.ass"));
        const QString ssa = dir.filePath(QStringLiteral("c.ssa"));
        QVERIFY(TestMedia::writeSubtitleFile(srt, srtCues));
        QVERIFY(TestMedia::writeSubtitleFile(ass, assCues));
        QVERIFY(TestMedia::writeSubtitleFile(ssa, ssaCues));
        // The writer rejects an ending it does not handle, such as .vtt.
        QVERIFY(!TestMedia::writeSubtitleFile(dir.filePath(QStringLiteral("d.vtt")), ssaCues));

        TestMedia::SubtitleInput german{srt, QStringLiteral("de"), QStringLiteral("Deutsch, voll"), true,
                                        false};
        TestMedia::SubtitleInput signs{ass, QStringLiteral("eng"), QStringLiteral("Signs"), false, true};
        TestMedia::SubtitleInput plain{ssa, QString(), QString(), false, false};
        const QString source = dir.filePath(QStringLiteral("source.mkv"));
        QVERIFY(TestMedia::makeSubtitleSource(source, {german, signs, plain}, smallSource(100)));
        QCOMPARE(TestMedia::frameCount(source), 100);

        const QList<TestMedia::SubtitleTrackInfo> tracks = TestMedia::subtitleTracks(source);
        QCOMPARE(tracks.size(), 3);
        QCOMPARE(tracks.at(0).trackId, 1);
        QCOMPARE(tracks.at(0).codecId, QStringLiteral("S_TEXT/UTF8"));
        // The language "de" reads back both as the code "ger" and as the tag "de". An empty
        // language reads back as "und".
        QCOMPARE(tracks.at(0).language, QStringLiteral("ger"));
        QCOMPARE(tracks.at(0).languageIetf, QStringLiteral("de"));
        QCOMPARE(tracks.at(0).name, QStringLiteral("Deutsch, voll"));
        QVERIFY(tracks.at(0).isDefault && !tracks.at(0).forced);
        QCOMPARE(tracks.at(1).codecId, QStringLiteral("S_TEXT/ASS"));
        QCOMPARE(tracks.at(1).languageIetf, QStringLiteral("en"));
        QVERIFY(!tracks.at(1).isDefault && tracks.at(1).forced);
        QCOMPARE(tracks.at(2).codecId, QStringLiteral("S_TEXT/SSA"));
        QCOMPARE(tracks.at(2).language, QStringLiteral("und"));
        QCOMPARE(tracks.at(2).name, QString());

        QCOMPARE(describe(TestMedia::subtitleCues(source, 0)), describe(srtCues));
        // ASS cues come back sorted by start, with the line break as "\N".
        QCOMPARE(describe(TestMedia::subtitleCues(source, 1)),
                 QStringLiteral("0.200-0.900:early|1.500-3.250:Hello, {\\i1}world{\\i0}\\Nline two"));
        QCOMPARE(describe(TestMedia::subtitleCues(source, 2)), describe(ssaCues));
        // A track index past the last track gives no cues.
        QVERIFY(TestMedia::subtitleCues(source, 3).isEmpty());
    }

    // Extract -> cut -> mux with the real tools: the cut files must be read by mkvmerge with the
    // times they were given.
    void cutFilesSurviveTheMux()
    {
        QTemporaryDir dir;
        const SubtitleCue one{1.0, 2.0, QStringLiteral("one, first")};
        const SubtitleCue across{2.2, 4.5, QStringLiteral("across the gap")};
        const SubtitleCue removed{3.0, 3.5, QStringLiteral("removed")};
        const SubtitleCue three{5.0, 6.0, QStringLiteral("three")};
        const SubtitleCue late{7.0, 7.8, QStringLiteral("after the end")};
        const QString srt = dir.filePath(QStringLiteral("in.srt"));
        const QString ass = dir.filePath(QStringLiteral("in.ass"));
        QVERIFY(TestMedia::writeSubtitleFile(srt, {one, across, removed, three, late}));
        // ASS events need not be in start order; mkvextract gives them back in file order.
        QVERIFY(TestMedia::writeSubtitleFile(ass, {one, removed, late, three, across}));
        const QString source = dir.filePath(QStringLiteral("source.mkv"));
        QVERIFY(TestMedia::makeSubtitleSource(source,
                                              {{srt, QStringLiteral("de"), QString(), true, false},
                                               {ass, QStringLiteral("en"), QString(), false, false}},
                                              smallSource(200)));

        QStringList extracted;
        QStringList extractArgs{source, QStringLiteral("tracks")};
        for (const TestMedia::SubtitleTrackInfo &track : TestMedia::subtitleTracks(source)) {
            // Each track is extracted under an ending that the cutter recognises from its codec.
            const QString ending = track.codecId == QLatin1String("S_TEXT/ASS") ? QStringLiteral(".ass")
                                                                                : QStringLiteral(".srt");
            extracted << dir.filePath(QStringLiteral("track%1%2").arg(track.trackId).arg(ending));
            extractArgs << QStringLiteral("%1:%2").arg(track.trackId).arg(extracted.last());
        }
        QCOMPARE(extracted.size(), 2);
        QVERIFY(TestMedia::run(QStringLiteral("mkvextract"), extractArgs));

        SubtitleCutter cutter;
        QSignalSpy finished(&cutter, &SubtitleCutter::finished);
        // Kept 0.8-2.4 and 4.0-6.5 become 0-1.6 and 1.6-4.1.
        cutter.cutSubtitles(extracted, {span(0.8, 2.4), span(4, 6.5)}, dir.path());
        QCOMPARE(finished.count(), 1);
        const QStringList cutFiles = cutter.cutFiles();
        QCOMPARE(cutFiles.size(), 2);

        const QString output = dir.filePath(QStringLiteral("output.mkv"));
        QVERIFY(TestMedia::run(QStringLiteral("mkvmerge"),
                               QStringList{QStringLiteral("-q"), QStringLiteral("-o"), output} + cutFiles));
        // 1-2 becomes 0.2-1.2. 2.2-4.5 crosses the gap and becomes 1.4 to 4.5-4+1.6 = 2.1. 3-3.5
        // lies in the gap and is dropped. 5-6 becomes 2.6-3.6, and 7-7.8, past 6.5, is dropped.
        const QString expected =
            QStringLiteral("0.200-1.200:one, first|1.400-2.100:across the gap|2.600-3.600:three");
        QCOMPARE(describe(TestMedia::subtitleCues(output, 0)), expected);
        // The ASS track, written out of order, reads back the same as the SRT track.
        QCOMPARE(describe(TestMedia::subtitleCues(output, 1)), expected);
    }
};

QTEST_GUILESS_MAIN(TestSubtitleMedia)
#include "tst_subtitle_media.moc"
