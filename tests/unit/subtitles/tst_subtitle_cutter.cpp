/*
 * Checks SubtitleCutter, which takes a list of subtitle files, picks a cutter for each by its
 * ending and writes "<base>_cut.<ext>" into the given folder. Progress goes out as sendInfos
 * lines, and each call ends with a single finished signal carrying 0, or -1 when a text subtitle
 * could not be cut. cutFiles lists the outputs of the latest call, and failure holds the reason.
 * writeFile and infosOf only set up inputs and collect the first argument of every sendInfos
 * emission.
 */
#include "subtitles/subtitle_cutter.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A kept span from start to end seconds, to the millisecond.
TimeRange span(double start, double end)
{
    return {Rational(qRound64(start * 1000), 1000), Rational(qRound64(end * 1000), 1000)};
}

// With the range 10-20 this cue is kept and becomes 2-5.
const QByteArray srtKept("1\n00:00:12,000 --> 00:00:15,000\nkept\n");
// This cue lies past a 10-20 range, so nothing of it is kept.
const QByteArray srtOutside("1\n00:00:30,000 --> 00:00:40,000\ngap\n");
// The smallest ASS file with one event inside 10-20.
const QByteArray
    ass("[Script Info]\n\n[V4+ Styles]\nStyle: Default\n\n[Events]\nFormat: Layer, Start, End, Text\n"
        "Dialogue: 0,0:00:12.00,0:00:15.00,kept\n");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Counts as written only if every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList infosOf(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &arguments : spy)
        lines << arguments.at(0).toString();
    return lines;
}

} // namespace

class TestSubtitleCutter : public QObject
{
    Q_OBJECT

private slots:
    void cutsAndReports()
    {
        QTemporaryDir dir;
        const QString srt = dir.filePath(QStringLiteral("a.srt"));
        const QString sup = dir.filePath(QStringLiteral("b.sup"));
        QVERIFY(writeFile(srt, srtKept));
        QVERIFY(writeFile(sup, "PG"));

        SubtitleCutter cutter;
        QSignalSpy infos(&cutter, &SubtitleCutter::sendInfos);
        QSignalSpy finished(&cutter, &SubtitleCutter::finished);
        // The unknown .sup file still gets an output name but is then ignored, and the call still
        // finishes with 0. The ranges are used in the order given: 12-15 falls in 10-20.5 and
        // becomes 2-5.
        cutter.cutSubtitles({srt, sup}, {span(10, 20.5), span(0, 5)}, dir.path());

        const QString cut = dir.filePath(QStringLiteral("a_cut.srt"));
        // The input paths and cut list are echoed first, then each file gets its output name and
        // its outcome, in input order.
        QCOMPARE(infosOf(infos),
                 (QStringList{
                     QStringLiteral("cutSubtitles"),
                     QStringLiteral(" elements:\n  %1\n  %2").arg(srt, sup),
                     QStringLiteral(" cutList:"),
                     QStringLiteral("  10-20.5"),
                     QStringLiteral("  0-5"),
                     QStringLiteral(" tempFolder: ") + dir.path(),
                     QStringLiteral(" output name: ") + cut,
                     QStringLiteral(" cutting srt subtitle"),
                     QStringLiteral("Finished cutting %1, output: %2").arg(srt, cut),
                     QStringLiteral(" output name: ") + dir.filePath(QStringLiteral("b_cut.sup")),
                     QStringLiteral("Ignoring %1 since I don't know it's format.").arg(sup),
                 }));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QCOMPARE(cutter.cutFiles(), QStringList{cut});
        QFile file(cut);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("1\n00:00:02,000 --> 00:00:05,000\nkept\n\n"));
        // An ignored file leaves no output behind.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b_cut.sup"))));
    }

    void chooseByEnding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("output"); // empty when nothing is written
        QTest::addColumn<bool>("fails");     // a text subtitle that could not be cut would lose its track
        QTest::newRow("upper-case SRT") << "A.SRT" << srtKept << " cutting srt subtitle"
                                        << "A_cut.SRT" << false;
        QTest::newRow("ass") << "movie.3.ass" << ass << " cutting ass subtitle"
                             << "movie.3_cut.ass" << false;
        QTest::newRow("ssa") << "x.Ssa" << ass << " cutting ass subtitle"
                             << "x_cut.Ssa" << false;
        // Image subtitles are reported as cut but give no output file, and the call still
        // succeeds.
        QTest::newRow("idx") << "track.idx" << QByteArray("# VobSub index") << " cutting idx/sub subtitle"
                             << "" << false;
        QTest::newRow("pgs") << "track.pgs" << QByteArray("PG") << " cutting pgs subtitle"
                             << "" << false;
        // The track stays, without cues.
        QTest::newRow("nothing kept") << "gap.srt" << srtOutside << " cutting srt subtitle"
                                      << "gap_cut.srt" << false;
        // A source track without cues: mkvextract writes its byte-order mark only.
        QTest::newRow("no cue at all") << "none.srt" << QByteArray("\xEF\xBB\xBF") << " cutting srt subtitle"
                                       << "none_cut.srt" << false;
        QTest::newRow("unreadable") << "missing.srt" << QByteArray() << " cutting srt subtitle"
                                    << "" << true;
    }
    void chooseByEnding()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, report);
        QFETCH(QString, output);
        QFETCH(bool, fails);
        QTemporaryDir dir;
        const QString element = dir.filePath(name);
        if (!content.isEmpty())
            QVERIFY(writeFile(element, content));

        SubtitleCutter cutter;
        QSignalSpy infos(&cutter, &SubtitleCutter::sendInfos);
        QSignalSpy finished(&cutter, &SubtitleCutter::finished);
        cutter.cutSubtitles({element}, {span(10, 20)}, dir.path());
        QVERIFY(infosOf(infos).contains(report));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), fails ? -1 : 0);
        // The reason names the file and says why.
        QCOMPARE(cutter.failure().contains(element) && cutter.failure().contains(QLatin1String("empty")),
                 fails);
        if (output.isEmpty()) {
            QCOMPARE(cutter.cutFiles(), QStringList());
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("_cut")), QStringList());
        } else {
            QCOMPARE(cutter.cutFiles(), QStringList{dir.filePath(output)});
            // A track with no kept cues, or one holding only a byte-order mark, still gets a
            // non-empty output file.
            QVERIFY(QFileInfo(dir.filePath(output)).size() > 0);
        }
    }

    void emptyInputs()
    {
        SubtitleCutter cutter;
        QSignalSpy infos(&cutter, &SubtitleCutter::sendInfos);
        QSignalSpy finished(&cutter, &SubtitleCutter::finished);
        const QStringList elements{QStringLiteral("/tmp/x/a.srt"), QStringLiteral("/tmp/x/b.ass")};
        // An empty cut list leaves the inputs as they are and returns them as cutFiles. Empty
        // elements give an empty list. Each call emits finished once, with 0.
        cutter.cutSubtitles(elements, {}, QStringLiteral("/tmp/x"));
        QCOMPARE(infosOf(infos).last(), QStringLiteral("CUTLIST IS EMPTY!"));
        QCOMPARE(cutter.cutFiles(), elements);

        cutter.cutSubtitles({}, {span(10, 20)}, QStringLiteral("/tmp/x"));
        QCOMPARE(infosOf(infos).last(), QStringLiteral("ELEMENTS IS EMPTY!"));
        QCOMPARE(cutter.cutFiles(), QStringList());
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.at(1).at(0).toInt(), 0);
    }

    void successiveCalls()
    {
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first.srt"));
        const QString second = dir.filePath(QStringLiteral("second.ass"));
        QVERIFY(writeFile(first, srtKept));
        QVERIFY(writeFile(second, ass));
        SubtitleCutter cutter;
        const TimeRanges cuts{span(10, 20)};
        cutter.cutSubtitles({first}, cuts, dir.path());
        QCOMPARE(cutter.cutFiles(), QStringList{dir.filePath(QStringLiteral("first_cut.srt"))});
        // A later call replaces cutFiles rather than adding to it.
        cutter.cutSubtitles({second}, cuts, dir.path());
        QCOMPARE(cutter.cutFiles(), QStringList{dir.filePath(QStringLiteral("second_cut.ass"))});
    }
};

QTEST_GUILESS_MAIN(TestSubtitleCutter)
#include "tst_subtitle_cutter.moc"
