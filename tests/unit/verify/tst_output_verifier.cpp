#include "smart_cut_media.h"
#include "test_media.h"
#include "verify/frame_comparison.h"
#include "verify/frame_reader.h"
#include "verify/media_index.h"
#include "verify/output_verifier.h"
#include "verify/piece_check.h"
#include "verify/piece_decoder.h"
#include "verify/verification.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

using SmartCutMedia::frameRange;
using SmartCutMedia::Piece;

// The source: 150 frames (6 s) with key frames every 25, AAC audio and a German subtitle track.
// The plan keeps source frames 10..119: an edge 10..24, three copied groups 25..99, an edge 100..119.
const int s_audioTrack = 1;
const int s_subtitleTrack = 2;
const int s_keptCues = 3;

QList<Piece> correctPieces()
{
    return {{true, frameRange(10, 24)}, {false, frameRange(25, 99)}, {true, frameRange(100, 119)}};
}

VerifyRequest planFor(const QString &source, const QString &output,
                      VerifyRequest::Mode mode = VerifyRequest::Mode::Sparse)
{
    VerifyRequest request;
    request.source = source;
    request.output = output;
    request.segments = {{0, 10, 15, true}, {15, 25, 75, false}, {90, 100, 20, true}};
    request.mode = mode;
    request.tracks = {{s_audioTrack}, {s_subtitleTrack}};
    return request;
}

VerifyReport verify(const VerifyRequest &request)
{
    OutputVerifier verifier;
    QSignalSpy finished(&verifier, &OutputVerifier::finished);
    if (!verifier.start(request) || !finished.wait(120000))
        return {};
    return finished.first().first().value<VerifyReport>();
}

// Empty when a check with pieces checked ahead failed as the same check without them: with the
// same reason, holding the expected part; else what differs.
QString failsAsDecoded(const VerifyReport &report, const VerifyReport &decoded, const QString &reason)
{
    if (report.passed)
        return QStringLiteral("passed");
    if (!report.reason.contains(reason) || report.reason != decoded.reason)
        return QStringLiteral("\"%1\", without pieces \"%2\"").arg(report.reason, decoded.reason);
    return {};
}

} // namespace

Q_DECLARE_METATYPE(VerifyRequest::Mode)
Q_DECLARE_METATYPE(QList<Piece>)

class TestOutputVerifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_source = m_dir.filePath(QStringLiteral("source.mkv"));
        const QString srt = m_dir.filePath(QStringLiteral("cues.srt"));
        // One cue before the kept time, three inside it, one after it.
        QVERIFY(TestMedia::writeSubtitleFile(srt, {{0.0, 0.3, QStringLiteral("before")},
                                                   {1.0, 1.5, QStringLiteral("one")},
                                                   {2.0, 2.5, QStringLiteral("two")},
                                                   {3.0, 3.5, QStringLiteral("three")},
                                                   {5.2, 5.6, QStringLiteral("after")}}));
        TestMedia::SourceOptions options;
        options.frames = 150;
        options.gop = 25;
        options.sceneCut = false;
        QVERIFY(TestMedia::makeSubtitleSource(
            m_source, {{srt, QStringLiteral("de"), QStringLiteral("Deutsch"), true, false}}, options));
        QCOMPARE(TestMedia::keyFrames(m_source), QList<int>({0, 25, 50, 75, 100, 125}));

        m_correct = m_dir.filePath(QStringLiteral("correct.mkv"));
        m_correctFolder = makeFolder();
        QVERIFY(SmartCutMedia::make(m_source, correctPieces(), m_correct, m_correctFolder));
    }

    // A right output passes in both modes with the plan's figures; the tools agree that it is right.
    void correctOutputPasses()
    {
        // The independent judges first: ffmpeg decodes it cleanly and the copied frames are the source's.
        QCOMPARE(TestMedia::decodeErrors(m_correct), QString());
        const QStringList source = TestMedia::frameMd5s(m_source);
        const QStringList output = TestMedia::frameMd5s(m_correct);
        QCOMPARE(output.size(), 110);
        QCOMPARE(output.mid(15, 75), source.mid(25, 75));
        QCOMPARE(TestMedia::subtitleCues(m_correct, 0).size(), s_keptCues);

        VerifyReport reports[2];
        for (const VerifyRequest::Mode mode : {VerifyRequest::Mode::Sparse, VerifyRequest::Mode::Full}) {
            const VerifyReport report = verify(planFor(m_source, m_correct, mode));
            QVERIFY2(report.passed, qPrintable(report.reason));
            QCOMPARE(report.reason, QString());
            QCOMPARE(report.frames, 110);
            QCOMPARE(report.copiedFrames, 75);
            QCOMPARE(report.reencodedFrames, 35);
            QVERIFY2(report.lowestPsnrDb >= 38 && std::isfinite(report.lowestPsnrDb),
                     qPrintable(QString::number(report.lowestPsnrDb)));
            QVERIFY(report.maxTimestampErrorMs <= 1.0);
            QCOMPARE(report.joins.size(), 2);
            for (const VerifyJoinResult &join : report.joins) {
                QVERIFY(join.passed && join.decodeErrors == 0 && join.decodedFrames > 0);
            }
            QCOMPARE(report.joins.at(1).outputFrame, 90);
            QCOMPARE(report.joins.at(1).sourceBefore, 99);
            QCOMPARE(report.joins.at(1).sourceAfter, 100);
            QCOMPARE(report.edges.size(), 2);
            QCOMPARE(report.edges.at(1).checkedFrames, 20);
            QCOMPARE(report.tracks.size(), 3);
            for (const VerifyTrackResult &track : report.tracks)
                QVERIFY2(track.passed, qPrintable(track.reason));
            QCOMPARE(report.tracks.at(2).cues, s_keptCues);
            reports[mode == VerifyRequest::Mode::Full] = report;
        }

        // Sparse leaves out the middle group (output frames 40..64) and its source frames.
        QVERIFY2(reports[0].decodedFrames < reports[1].decodedFrames,
                 qPrintable(
                     QStringLiteral("%1 vs %2").arg(reports[0].decodedFrames).arg(reports[1].decodedFrames)));
        QVERIFY(reports[1].decodedFrames >= 2 * 110);

        const QJsonObject json = reports[0].toJson();
        QCOMPARE(json.keys(),
                 QStringList({"chapters", "check_seconds", "checked_ahead", "copied_frames", "decoded_frames",
                              "edges", "frames", "joins", "lowest_psnr_db", "max_timestamp_error_ms",
                              "reason", "reencoded_frames", "tracks", "verdict"}));
        QCOMPARE(json.value("verdict").toString(), QStringLiteral("passed"));
        QCOMPARE(json.value("copied_frames").toInt(), 75);
        const QString summary = reports[0].summary();
        QVERIFY2(
            summary.startsWith(QStringLiteral("110 frames: 75 copied bit-identical, 35 re-encoded (lowest ")),
            qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral("2 joins decode cleanly, audio within ")),
                 qPrintable(summary));
    }

    // Outputs that are wrong on purpose, each checked against the same plan.
    void faultsFail_data()
    {
        QTest::addColumn<QList<Piece>>("pieces");
        QTest::addColumn<int>("audioSyncMs");
        QTest::addColumn<bool>("subtitles");
        QTest::addColumn<int>("garbledFrame");
        QTest::addColumn<QStringList>("reasonParts");

        const QList<Piece> right = correctPieces();
        QTest::newRow("dropped frame at a join")
            << QList<Piece>{{true, frameRange(10, 23)}, right.at(1), right.at(2)} << 0 << true << -1
            << QStringList{
                   "The output has 109 video frames, the plan 110",
                   "At join 1 (output frame 15): re-encoded output frame 14 (source frame 24) reaches"};
        QTest::newRow("duplicated frame")
            << QList<Piece>{{true, frameRange(10, 24) << 24}, right.at(1), right.at(2)} << 0 << true << -1
            << QStringList{
                   "The output has 111 video frames, the plan 110",
                   "At join 1 (output frame 15): output frame 15 (source frame 25) is planned as copied "
                   "but is not bit-identical"};
        QTest::newRow("copied group re-encoded")
            << QList<Piece>{{true, frameRange(10, 49)}, {false, frameRange(50, 99)}, right.at(2)} << 0 << true
            << -1
            << QStringList{
                   "At join 1 (output frame 15): output frame 15 (source frame 25) is planned as copied "
                   "but is not bit-identical"};
        QTest::newRow("audio 200 ms late")
            << right << 200 << true << -1
            << QStringList{"Audio track 1 of the source", "starts 200 ms after its place against the video"};
        QTest::newRow("subtitle track missing")
            << right << 0 << false << -1
            << QStringList{"Subtitle track 2 of the source (de, \"Deutsch\") is missing from the output"};
        QTest::newRow("garbled bytes at a join")
            << right << 0 << true << 15
            << QStringList{"At join 1 (output frame 15): decoding output frame 15 reported"};
    }

    void faultsFail()
    {
        QFETCH(QList<Piece>, pieces);
        QFETCH(int, audioSyncMs);
        QFETCH(bool, subtitles);
        QFETCH(int, garbledFrame);
        QFETCH(QStringList, reasonParts);

        const QString output = m_dir.filePath(QStringLiteral("fault.mkv"));
        QFile::remove(output);
        SmartCutMedia::Options options;
        options.audioSyncMs = audioSyncMs;
        options.subtitles = subtitles;
        QVERIFY(SmartCutMedia::make(m_source, pieces, output, makeFolder(), options));
        if (garbledFrame >= 0) {
            QVERIFY(SmartCutMedia::garbleFrame(output, garbledFrame));
            QVERIFY(!TestMedia::decodeErrors(output).isEmpty());
        }

        const VerifyReport report = verify(planFor(m_source, output));
        QVERIFY(!report.passed && !report.aborted);
        for (const QString &part : reasonParts)
            QVERIFY2(report.reason.contains(part), qPrintable(report.reason));
        QCOMPARE(report.toJson().value("verdict").toString(), QStringLiteral("failed"));
        QVERIFY(report.summary().contains(report.reason));
    }

    // The title, names and tags are compared with the source's (mkvpropedit changes a right output), and a
    // track missing from the output fails unless it was left out as asked, whether the job listed it or not.
    void metadataAndTracks_data()
    {
        QTest::addColumn<QStringList>("propedit");
        QTest::addColumn<bool>("subtitles");
        QTest::addColumn<bool>("dropSubtitles");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("title") << QStringList{"--edit", "info", "--set", "title=Other"} << true << false
                               << "The output's title is \"Other\", the source's \"\"";
        QTest::newRow("name cut short")
            << QStringList{"--edit", "track:s1", "--set", "name=Deu"} << true << false
            << "has name \"Deu\" in the output, \"Deutsch\" in the source";
        QTest::newRow("video tag lost")
            << QStringList{"--tags", "track:v1:"} << true << false << "Video track: tag \"ENCODER=";
        QTest::newRow("unlisted track missing")
            << QStringList() << false << false
            << "Subtitle track 2 of the source (de, \"Deutsch\") is missing";
        QTest::newRow("track left out as asked") << QStringList() << false << true << QString();
    }
    void metadataAndTracks()
    {
        QFETCH(QStringList, propedit);
        QFETCH(bool, subtitles);
        QFETCH(bool, dropSubtitles);
        QFETCH(QString, reasonPart);
        const QString output = m_dir.filePath(QStringLiteral("metadata.mkv"));
        QFile::remove(output);
        SmartCutMedia::Options options;
        options.subtitles = subtitles;
        QVERIFY(SmartCutMedia::make(m_source, correctPieces(), output, makeFolder(), options));
        if (!propedit.isEmpty())
            QVERIFY(TestMedia::run(QStringLiteral("mkvpropedit"), QStringList{output} << propedit));

        VerifyRequest request = planFor(m_source, output);
        // The job's own list names only the audio: the check still knows every source track.
        request.tracks = {{s_audioTrack}};
        if (dropSubtitles)
            request.dropped = {{s_subtitleTrack, QStringLiteral("asked")}};
        const VerifyReport report = verify(request);
        if (reasonPart.isEmpty()) {
            QVERIFY2(report.passed, qPrintable(report.reason));
            QCOMPARE(report.tracks.size(), 3);
            QVERIFY(report.tracks.at(2).dropped);
            QCOMPARE(report.tracks.at(2).toJson().value("dropped").toBool(), true);
            return;
        }
        QVERIFY(!report.passed && !report.aborted);
        QVERIFY2(report.reason.contains(reasonPart), qPrintable(report.reason));
    }

    // The subtitle cues and chapters of the output against the source's own, read from the files: a cue
    // lost or moved, chapters off by a few milliseconds or kept from removed time fail.
    void cuesAndChaptersAgainstTheSource_data()
    {
        QTest::addColumn<qint64>("chapterShiftNs");
        QTest::addColumn<int>("chapters");      // of the right ones, in order; 4 adds one from removed time
        QTest::addColumn<QString>("cueChange"); // "drop" or "move" the cue "two"; empty leaves it
        QTest::addColumn<QString>("reason");    // empty: passes
        QTest::newRow("right") << qint64(0) << 3 << QString() << QString();
        QTest::newRow("chapters 8 ms early")
            << qint64(-8000000) << 3 << QString() << "Chapter 2 of the output (\"A\") starts at";
        QTest::newRow("chapter of removed time kept")
            << qint64(0) << 4 << QString() << "The output has 4 chapters, 3 expected from the source's 4";
        QTest::newRow("chapters lost")
            << qint64(0) << 0 << QString() << "The output has 0 chapters, 3 expected";
        QTest::newRow("cue lost") << qint64(0) << 3 << "drop"
                                  << "misses 1 cues of the source over the kept times";
        QTest::newRow("cue moved") << qint64(0) << 3 << "move"
                                   << "has 1 cues that match no cue of the source";
    }
    void cuesAndChaptersAgainstTheSource()
    {
        QFETCH(qint64, chapterShiftNs);
        QFETCH(int, chapters);
        QFETCH(QString, cueChange);
        QFETCH(QString, reason);
        // The kept time starts at source frame 10, at output time 0.
        QByteArray packets;
        QVERIFY(TestMedia::run("ffprobe",
                               {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                                "-of", "csv=p=0", m_source},
                               &packets));
        QList<qint64> times;
        for (const QByteArray &line : packets.trimmed().split('\n'))
            times << qRound64(line.trimmed().toDouble() * 1000) * 1000000;
        std::sort(times.begin(), times.end());
        QCOMPARE(times.size(), 150);
        const qint64 keptStart = times.at(10);

        const QString chaptered = m_dir.filePath(QStringLiteral("chaptered.mkv"));
        const QList<TestMedia::Chapter> sourceChapters{
            {"Intro", 0}, {"A", 1000000000}, {"B", 2520000000}, {"Late", 5000000000}};
        if (!QFile::exists(chaptered)) {
            const QString xml = m_dir.filePath(QStringLiteral("source_chapters.xml"));
            QVERIFY(TestMedia::writeChapterFile(xml, sourceChapters));
            QVERIFY(TestMedia::run("mkvmerge", {"-q", "-o", chaptered, "--chapters", xml, m_source}));
        }
        // Intro reaches into the kept time and starts with it; Late lies after it.
        QList<TestMedia::Chapter> outputChapters{{"Intro", 0},
                                                 {"A", 1000000000 - keptStart + chapterShiftNs},
                                                 {"B", 2520000000 - keptStart + chapterShiftNs},
                                                 {"Late", times.at(119) + 40000000 - keptStart}};
        outputChapters = outputChapters.mid(0, chapters);

        const QString output = m_dir.filePath(QStringLiteral("timed.mkv"));
        QFile::remove(output);
        QStringList arguments{"-q", "-o", output};
        if (!outputChapters.isEmpty()) {
            const QString xml = m_dir.filePath(QStringLiteral("output_chapters.xml"));
            QVERIFY(TestMedia::writeChapterFile(xml, outputChapters));
            arguments << "--chapters" << xml;
        }
        if (cueChange.isEmpty()) {
            arguments << m_correct;
        } else {
            QList<TestMedia::SubtitleCue> cues = TestMedia::subtitleCues(m_correct, 0);
            QCOMPARE(cues.size(), s_keptCues);
            QCOMPARE(cues.at(1).text, QStringLiteral("two"));
            if (cueChange == QLatin1String("drop")) {
                cues.removeAt(1);
            } else {
                cues[1].start += 0.04;
                cues[1].end += 0.04;
            }
            const QString srt = m_dir.filePath(QStringLiteral("changed.srt"));
            QVERIFY(TestMedia::writeSubtitleFile(srt, cues));
            arguments << "-S" << m_correct << "--language"
                      << "0:de"
                      << "--track-name"
                      << "0:Deutsch"
                      << "--default-track-flag"
                      << "0:yes" << srt;
        }
        QVERIFY(TestMedia::run("mkvmerge", arguments));
        QCOMPARE(TestMedia::chapters(output).size(), chapters);

        VerifyRequest request = planFor(chaptered, output);
        const VerifyReport report = verify(request);
        QVERIFY2(report.passed == reason.isEmpty(), qPrintable(report.reason));
        QVERIFY2(report.reason.contains(reason), qPrintable(report.reason));
        QCOMPARE(report.chapters.expected, 3);
        QCOMPARE(report.chapters.found, chapters);
        QCOMPARE(report.tracks.size(), 3);
        QCOMPARE(report.tracks.at(2).expectedCues, s_keptCues);
        QCOMPARE(report.tracks.at(2).shortCues, 0);
        if (reason.isEmpty()) {
            QCOMPARE(report.chapters.maxErrorMs, 0.0);
            QCOMPARE(report.tracks.at(2).cues, s_keptCues);
        }
    }

    // Damage in a copied run: in the middle, far from any join, Full decodes it and Sparse sees that
    // its coded picture is not the source's without decoding it; just before a join, where Sparse
    // decodes the output only for errors, the damage must still be found.
    void damageInsideCopiedRun_data()
    {
        QTest::addColumn<VerifyRequest::Mode>("mode");
        QTest::addColumn<int>("garbledFrame");
        QTest::addColumn<QString>("reason"); // a pattern the report's reason must contain
        QTest::addColumn<bool>("joinsPass");
        QTest::newRow("sparse") << VerifyRequest::Mode::Sparse << 52
                                << QStringLiteral(
                                       "In segment 2 \\(output frames 15 to 89\\): output frame 52 \\(source "
                                       "frame 62\\) is planned as copied but its coded picture differs")
                                << true;
        // Whether the damage upsets the decoder depends on FFmpeg's version: the check names either its
        // complaint or the first picture that differs, a B-frame that refers to the damaged one.
        QTest::newRow("full") << VerifyRequest::Mode::Full << 52
                              << QStringLiteral("In segment 2 \\(output frames 15 to 89\\): (output frame 50 "
                                                "\\(source frame 60\\) is planned as copied but is not "
                                                "bit-identical|decoding output frame 52 reported)")
                              << true;
        QTest::newRow("sparse, last frame before a join")
            << VerifyRequest::Mode::Sparse << 89 << QStringLiteral("At join 2 \\(output frame 90\\): ")
            << false;
        QTest::newRow("sparse, key frame of the group before a join")
            << VerifyRequest::Mode::Sparse << 65 << QStringLiteral("At join 2 \\(output frame 90\\): ")
            << false;
    }

    void damageInsideCopiedRun()
    {
        QFETCH(VerifyRequest::Mode, mode);
        QFETCH(int, garbledFrame);
        QFETCH(QString, reason);
        QFETCH(bool, joinsPass);
        const QString output = m_dir.filePath(QStringLiteral("damaged%1.mkv").arg(garbledFrame));
        if (!QFile::exists(output)) {
            QVERIFY(QFile::copy(m_correct, output));
            QVERIFY(SmartCutMedia::garbleFrame(output, garbledFrame));
        }
        const VerifyReport report = verify(planFor(m_source, output, mode));
        QVERIFY(!report.passed);
        QVERIFY2(report.reason.contains(QRegularExpression(reason)), qPrintable(report.reason));
        QCOMPARE(report.joins.at(0).passed, true);
        QCOMPARE(report.joins.at(1).passed, joinsPass);
    }

    // Two copies that follow each other in the source, the second from an IDR picture (75): the join
    // between them is the source's own group boundary and is not decoded across, yet damage just
    // before it is found by the coded slices.
    void copiesThatFollowEachOther()
    {
        VerifyRequest request = planFor(m_source, m_correct);
        request.segments = {{0, 10, 15, true}, {15, 25, 50, false}, {65, 75, 25, false}, {90, 100, 20, true}};
        const VerifyReport right = verify(request);
        QVERIFY2(right.passed, qPrintable(right.reason));
        QCOMPARE(right.joins.size(), 3);
        QCOMPARE(right.copiedFrames, 75);
        // At most the 16 pictures after the boundary are decoded (and compared), none before it.
        QVERIFY2(right.joins.at(1).decodedFrames <= 16,
                 qPrintable(QString::number(right.joins.at(1).decodedFrames)));

        const QString damaged = m_dir.filePath(QStringLiteral("damaged-before-boundary.mkv"));
        QVERIFY(QFile::copy(m_correct, damaged));
        QVERIFY(SmartCutMedia::garbleFrame(damaged, 64));
        request.output = damaged;
        const VerifyReport report = verify(request);
        QVERIFY(!report.passed);
        QVERIFY2(
            report.reason.contains(QStringLiteral("output frame 64 (source frame 74) is planned as copied "
                                                  "but its coded picture differs")),
            qPrintable(report.reason));
    }

    // Edges decoded against the source ahead of the check: the check then proves that the output holds
    // the same coded pictures. Each row gives the edge files the checker is handed for the two edges
    // of the plan (output frames 0..14 from source 10..24, 90..109 from 100..119).
    void piecesCheckedAhead_data()
    {
        QTest::addColumn<QList<Piece>>("outputPieces");  // empty: the right output
        QTest::addColumn<QList<Piece>>("checkedPieces"); // what the checked edge files were made of
        QTest::addColumn<QString>("reason");             // empty: passes

        const QList<Piece> right = correctPieces();
        QTest::newRow("the edges the output holds") << QList<Piece>() << right << QString();
        // The first edge checked ahead is another encode of frames 10..24 than the one in the output.
        QTest::newRow("another encode of an edge")
            << QList<Piece>() << QList<Piece>{{true, frameRange(5, 24)}, right.at(1), right.at(2)}
            << QStringLiteral("output frame 0 (source frame 10) is not the coded picture that ");
        // The output and the edge checked ahead show frames 11..25 where the plan has 10..24.
        const QList<Piece> shifted{{true, frameRange(11, 25)}, right.at(1), right.at(2)};
        QTest::newRow("an edge of the wrong frames")
            << shifted << shifted << QStringLiteral("re-encoded output frame 0 (source frame 10) reaches ");
    }

    void piecesCheckedAhead()
    {
        QFETCH(QList<Piece>, outputPieces);
        QFETCH(QList<Piece>, checkedPieces);
        QFETCH(QString, reason);

        QString output = m_correct;
        if (!outputPieces.isEmpty()) {
            output = m_dir.filePath(QStringLiteral("ahead%1.mkv").arg(m_folders));
            QVERIFY(SmartCutMedia::make(m_source, outputPieces, output, makeFolder()));
        }
        QString checkedFolder = m_correctFolder;
        if (checkedPieces.at(0).frames != correctPieces().at(0).frames) {
            checkedFolder = makeFolder();
            QVERIFY(SmartCutMedia::make(m_source, checkedPieces,
                                        QDir(checkedFolder).filePath(QStringLiteral("checked.mkv")),
                                        checkedFolder));
        }

        VerifyRequest request = planFor(m_source, output);
        request.pieces = std::make_shared<PieceChecker>(m_source);
        // What the job believes the edge files show: the plan's frames, after the frames an edge
        // checked ahead has before them.
        const int lead = qMax(0, 10 - checkedPieces.at(0).frames.first());
        for (int k : {0, 2}) {
            VerifySegment &segment = request.segments[k];
            segment.piece = k;
            segment.pieceFrame = k == 0 ? lead : 0;
            PieceCheckRequest piece;
            piece.piece = k;
            piece.file = QDir(checkedFolder).filePath(QStringLiteral("piece%1.264").arg(k));
            for (int f = segment.sourceStart - segment.pieceFrame; f < segment.sourceStart + segment.count;
                 ++f)
                piece.sourceFrames << f;
            request.pieces->add(piece);
        }

        const VerifyReport report = verify(request);
        const VerifyReport decoded = verify(planFor(m_source, output));
        QCOMPARE(report.piecesCheckedAhead, 2);
        // The edges were taken from the pieces, not decoded in the output again.
        QVERIFY2(report.decodedFrames - report.aheadDecodedFrames < decoded.decodedFrames,
                 qPrintable(QStringLiteral("%1 - %2 vs %3")
                                .arg(report.decodedFrames)
                                .arg(report.aheadDecodedFrames)
                                .arg(decoded.decodedFrames)));
        if (!reason.isEmpty()) {
            QVERIFY(!report.passed);
            QVERIFY2(report.reason.contains(reason), qPrintable(report.reason));
            return;
        }
        QVERIFY2(report.passed, qPrintable(report.reason));
        QCOMPARE(report.copiedFrames, 75);
        QCOMPARE(report.reencodedFrames, 35);
        QCOMPARE(report.edges.at(1).checkedFrames, 20);
        // The same frames are measured, once ahead instead of in the output.
        QCOMPARE(report.lowestPsnrDb, decoded.lowestPsnrDb);
    }

    // The edge's decoder parked at its end, its last pictures held: drained, or resumed with the
    // output's packets after its join, it gives what decoding the edge to its end gives. In the check,
    // with the edge compared ahead and the copy after it decoded ahead for errors only, both joins
    // are decoded from the join on only. Damage stops a resumed decoder, or shows the output's
    // units to differ from the piece's; the output's own decoding then says where.
    void parkedPieces_data()
    {
        QTest::addColumn<int>("garbledFrame");
        QTest::addColumn<bool>("edgeResumes"); // at join 1, on its own
        // The joins whose frames before them are decoded again: the output's units differ from the
        // piece's there, or its decoder did not resume.
        QTest::addColumn<QList<int>>("decodedJoins");
        QTest::addColumn<QString>("reason"); // empty: passes
        QTest::newRow("right") << -1 << true << QList<int>() << QString();
        QTest::newRow("garbled bytes after a join")
            << 15 << false << QList<int>{1, 2}
            << QStringLiteral("At join 1 (output frame 15): decoding output frame 15 reported");
        QTest::newRow("garbled bytes before a join")
            << 89 << true << QList<int>{2} << QStringLiteral("At join 2 (output frame 90): ");
    }

    void parkedPieces()
    {
        QFETCH(int, garbledFrame);
        QFETCH(bool, edgeResumes);
        QFETCH(QList<int>, decodedJoins);
        QFETCH(QString, reason);
        QString output = m_correct;
        if (garbledFrame >= 0) {
            output = m_dir.filePath(QStringLiteral("parked-garbled%1.mkv").arg(garbledFrame));
            QVERIFY(QFile::copy(m_correct, output));
            QVERIFY(SmartCutMedia::garbleFrame(output, garbledFrame));
        }
        PieceCheckRequest edge;
        edge.piece = 0;
        edge.file = QDir(m_correctFolder).filePath(QStringLiteral("piece0.264"));
        for (int f = 10; f < 25; ++f)
            edge.sourceFrames << f;

        const std::atomic<bool> abort{false};
        MediaIndex sourceIndex;
        MediaIndex outputIndex;
        QVERIFY(sourceIndex.read(m_source, abort) && outputIndex.read(output, abort));
        FrameReader source(sourceIndex);
        QVERIFY(source.open(m_source));
        const PieceCheckResult whole = PieceDecoder(edge, source, abort).run(false);
        QVERIFY2(whole.complete, qPrintable(whole.problem));
        PieceDecoder drained(edge, source, abort);
        QVERIFY(!drained.run(true).complete && drained.isParked());
        const PieceCheckResult afterDrain = drained.drain();
        QVERIFY2(afterDrain.complete, qPrintable(afterDrain.problem));
        QCOMPARE(afterDrain.pictures, whole.pictures);
        PieceDecoder resumed(edge, source, abort);
        // The edge has B-frames: the decoder holds its last pictures at the end of its packets.
        QVERIFY(resumed.run(true).pictures.size() < whole.pictures.size());
        const PieceCheckResult afterJoin = resumed.resume(output, outputIndex, 15, 31, abort);
        QCOMPARE(afterJoin.complete, edgeResumes);
        if (edgeResumes) {
            QCOMPARE(afterJoin.pictures, whole.pictures);
            QCOMPARE(afterJoin.slices, whole.slices);
            QCOMPARE(afterJoin.psnr, whole.psnr);
            QVERIFY(resumed.resumedFrames() >= 16);
            // The same decoder went on into the copy: the output's frames 15..30 are source frames 25..40.
            QCOMPARE(afterJoin.picturesAfterJoin.size(), 16);
            for (int o = 15; o < 31; ++o)
                QCOMPARE(afterJoin.picturesAfterJoin.value(o),
                         FrameComparison::pictureHash(source.frame(o + 10)));
        } else {
            QVERIFY2(afterJoin.problem.contains(QStringLiteral("reported")), qPrintable(afterJoin.problem));
        }

        VerifyRequest request = planFor(m_source, output);
        request.pieces = std::make_shared<PieceChecker>(m_source);
        request.segments[0].piece = 0;
        request.pieces->add(edge);
        PieceCheckRequest copy;
        copy.piece = 1;
        copy.file = QDir(m_correctFolder).filePath(QStringLiteral("piece1.264"));
        copy.reencoded = false;
        copy.compared = false;
        for (int f = 25; f < 100; ++f)
            copy.sourceFrames << f;
        request.segments[1].piece = 1;
        request.pieces->add(copy);
        // As the job hands them: the edge after join 2, and the source frames after join 1, whose
        // pictures the resumed decoders must show after their joins.
        PieceCheckRequest tail = edge;
        tail.piece = 2;
        tail.file = QDir(m_correctFolder).filePath(QStringLiteral("piece2.264"));
        tail.sourceFrames.clear();
        for (int f = 100; f < 120; ++f)
            tail.sourceFrames << f;
        request.segments[2].piece = 2;
        request.pieces->add(tail);
        QVector<int> framesAfterJoin;
        for (int f = 25; f < 41; ++f)
            framesAfterJoin << f;
        request.pieces->addSourceFrames(framesAfterJoin);
        const VerifyReport report = verify(request);
        const VerifyReport decoded = verify(planFor(m_source, output));
        // Output frames 0..14 and 65..89 are not decoded again from their key frames, nor 15..30 and
        // 90..105 after them, unless the resumed decoder failed or the output's units differ from the
        // piece's.
        for (int join : {1, 2}) {
            const int parkedCount = report.joins.at(join - 1).decodedFrames;
            const int decodedCount = decoded.joins.at(join - 1).decodedFrames;
            QVERIFY2(
                decodedJoins.contains(join) ? parkedCount >= decodedCount : parkedCount + 10 <= decodedCount,
                qPrintable(QStringLiteral("join %1: %2 vs %3").arg(join).arg(parkedCount).arg(decodedCount)));
        }
        if (!reason.isEmpty()) {
            const QString fault = failsAsDecoded(report, decoded, reason);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            return;
        }
        QVERIFY2(report.passed, qPrintable(report.reason));
        QCOMPARE(report.reencodedFrames, 35);
        QCOMPARE(report.copiedFrames, 75);
    }

    // The source frames after the join into the copy decoded ahead: the check compares the output's
    // pictures with their hashes and decodes no source frame for a right output; a wrong copy is
    // still found, with the same reason.
    void sourceFramesDecodedAhead_data()
    {
        QTest::addColumn<QList<Piece>>("pieces");
        QTest::addColumn<QString>("reason"); // empty: passes
        QTest::newRow("right") << correctPieces() << QString();
        QTest::newRow("copied group re-encoded")
            << QList<Piece>{{true, frameRange(10, 49)}, {false, frameRange(50, 99)}, correctPieces().at(2)}
            << QStringLiteral("At join 1 (output frame 15): output frame 15 (source frame 25) is planned as "
                              "copied but is not bit-identical");
    }

    void sourceFramesDecodedAhead()
    {
        QFETCH(QList<Piece>, pieces);
        QFETCH(QString, reason);
        QString output = m_correct;
        if (!reason.isEmpty()) {
            output = m_dir.filePath(QStringLiteral("ahead-source%1.mkv").arg(m_folders));
            QVERIFY(SmartCutMedia::make(m_source, pieces, output, makeFolder()));
        }
        VerifyRequest request = planFor(m_source, output);
        request.pieces = std::make_shared<PieceChecker>(m_source);
        QVector<int> frames;
        for (int f = 25; f < 25 + 16; ++f)
            frames << f;
        request.pieces->addSourceFrames(frames);
        const VerifyReport report = verify(request);
        const VerifyReport decoded = verify(planFor(m_source, output));
        if (!reason.isEmpty()) {
            const QString fault = failsAsDecoded(report, decoded, reason);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
            return;
        }
        QVERIFY2(report.passed, qPrintable(report.reason));
        QCOMPARE(report.copiedFrames, decoded.copiedFrames);
        QCOMPARE(report.piecesCheckedAhead, 0);
        QVERIFY(report.aheadDecodedFrames >= 16);
        // The 16 source frames after the join are not decoded again.
        QVERIFY2(report.decodedFrames - report.aheadDecodedFrames <= decoded.decodedFrames - 16,
                 qPrintable(QStringLiteral("%1 - %2 vs %3")
                                .arg(report.decodedFrames)
                                .arg(report.aheadDecodedFrames)
                                .arg(decoded.decodedFrames)));
    }

    // A lossless source (High 4:4:4 Predictive, transform bypass) with lossy edges in High: the edges'
    // parameter sets take the copies' ids with other contents, and a player that decodes across a
    // join shows the copy after it far from the source (about 9 dB), though a decoder that starts at
    // the copy's key frame shows it right. The default check decodes each join as a player does, with
    // the pieces checked ahead as the job hands them (edges parked at their ends, the source frames
    // after the joins decoded ahead) and without; lossless edges pass with every frame identical.
    void losslessSourceAcrossJoins_data()
    {
        QTest::addColumn<bool>("losslessEdges");
        QTest::addColumn<bool>("piecesAhead");
        QTest::addColumn<QString>("reason"); // empty: passes
        const QString wrong = QStringLiteral("At join 1 (output frame 15): output frame 15 (source frame 25) "
                                             "is planned as copied but is not bit-identical");
        QTest::newRow("lossy edges") << false << false << wrong;
        QTest::newRow("lossy edges, pieces checked ahead") << false << true << wrong;
        QTest::newRow("lossless edges") << true << false << QString();
        QTest::newRow("lossless edges, pieces checked ahead") << true << true << QString();
    }

    void losslessSourceAcrossJoins()
    {
        QFETCH(bool, losslessEdges);
        QFETCH(bool, piecesAhead);
        QFETCH(QString, reason);
        const QString source = m_dir.filePath(QStringLiteral("lossless.mkv"));
        if (!QFile::exists(source)) {
            TestMedia::SourceOptions options;
            options.frames = 150;
            options.gop = 25;
            options.sceneCut = false;
            options.extraX264Params = QStringList{QStringLiteral("qp=0")};
            QVERIFY(TestMedia::makeSource(source, options));
        }
        const QString output = m_dir.filePath(QStringLiteral("lossless-%1.mkv").arg(losslessEdges));
        const QString folder = m_dir.filePath(QStringLiteral("lossless-%1").arg(losslessEdges));
        if (!QFile::exists(output)) {
            QDir().mkpath(folder);
            SmartCutMedia::Options options;
            options.losslessEdges = losslessEdges;
            options.subtitles = false;
            QVERIFY(SmartCutMedia::make(source, correctPieces(), output, folder, options));
        }
        // The judges: ffmpeg decodes the output without a complaint, its copied frames are (or are not)
        // the source's.
        QCOMPARE(TestMedia::decodeErrors(output), QString());
        const QStringList sourceMd5 = TestMedia::frameMd5s(source);
        const QStringList outputMd5 = TestMedia::frameMd5s(output);
        QCOMPARE(outputMd5.size(), 110);
        QCOMPARE(outputMd5.mid(15, 75) == sourceMd5.mid(25, 75), reason.isEmpty());
        if (losslessEdges)
            QCOMPARE(outputMd5, sourceMd5.mid(10, 110));

        VerifyRequest request = planFor(source, output);
        request.tracks = {{s_audioTrack}};
        if (piecesAhead) {
            request.pieces = std::make_shared<PieceChecker>(source);
            for (int k : {0, 2}) {
                VerifySegment &segment = request.segments[k];
                segment.piece = k;
                PieceCheckRequest piece;
                piece.piece = k;
                piece.file = QDir(folder).filePath(QStringLiteral("piece%1.264").arg(k));
                for (int f = segment.sourceStart; f < segment.sourceStart + segment.count; ++f)
                    piece.sourceFrames << f;
                request.pieces->add(piece);
            }
            QVector<int> frames;
            for (int f = 25; f < 25 + Verification::framesAroundJoin; ++f)
                frames << f;
            request.pieces->addSourceFrames(frames);
        }
        const VerifyReport report = verify(request);
        if (!reason.isEmpty()) {
            QVERIFY(!report.passed);
            QVERIFY2(report.reason.contains(reason), qPrintable(report.reason));
            QVERIFY(!report.joins.at(0).passed);
            return;
        }
        QVERIFY2(report.passed, qPrintable(report.reason));
        QCOMPARE(report.copiedFrames, 75);
        QCOMPARE(report.reencodedFrames, 35);
        QVERIFY(std::isinf(report.lowestPsnrDb));
    }

    // The parameter sets in force for a copied frame, as a player meets them, must be the source's
    // frame's: mkvmerge's rewritten timing in the copies' sets changes nothing that shapes the
    // pictures. Sets that crop the pictures differently do: the copies are then decoded, not trusted
    // by their slices.
    void parameterSetsInForce()
    {
        const std::atomic<bool> abort{false};
        MediaIndex source;
        MediaIndex right;
        QVERIFY(source.read(m_source, abort) && right.read(m_correct, abort));
        for (int o = 15; o < 90; ++o)
            QCOMPARE(right.frames().at(o).parameterSets, source.frames().at(o + 10).parameterSets);

        const QString cropped = m_dir.filePath(QStringLiteral("cropped-parameter-sets.mkv"));
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {"-v", "error", "-y", "-i", m_correct, "-map", "0", "-c", "copy", "-bsf:v",
                                "h264_metadata=crop_bottom=16", cropped}));
        MediaIndex wrong;
        QVERIFY(wrong.read(cropped, abort));
        for (int o = 15; o < 90; ++o) {
            QCOMPARE(wrong.frames().at(o).slices, right.frames().at(o).slices);
            QVERIFY(wrong.frames().at(o).parameterSets != source.frames().at(o + 10).parameterSets);
        }
        const VerifyReport report = verify(planFor(m_source, cropped));
        QVERIFY(!report.passed);
    }

    // abort() ends a running check soon with an aborted report, and the verifier can start again.
    void abortEndsTheCheck()
    {
        OutputVerifier verifier;
        QSignalSpy finished(&verifier, &OutputVerifier::finished);
        QVERIFY(verifier.start(planFor(m_source, m_correct, VerifyRequest::Mode::Full)));
        QVERIFY(verifier.isRunning());
        QVERIFY(!verifier.start(planFor(m_source, m_correct)));
        verifier.abort();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        const VerifyReport report = finished.first().first().value<VerifyReport>();
        QVERIFY(report.aborted && !report.passed);
        QVERIFY(!verifier.isRunning());
        QVERIFY(verifier.start(planFor(m_source, m_correct)));
        QVERIFY(finished.wait(60000));
        QVERIFY(finished.last().first().value<VerifyReport>().passed);
    }

    // The cost of the two modes on a 10 s 720p source with a one-second group of pictures and two
    // cuts; set CLIPWRIGHT_VERIFY_BENCH=1 to run it.
    void costSparseVersusFull()
    {
        if (qEnvironmentVariableIsEmpty("CLIPWRIGHT_VERIFY_BENCH"))
            QSKIP("set CLIPWRIGHT_VERIFY_BENCH=1 to measure");
        const QString source = m_dir.filePath(QStringLiteral("bench-source.mkv"));
        const QString output = m_dir.filePath(QStringLiteral("bench-output.mkv"));
        TestMedia::SourceOptions options;
        options.width = 1280;
        options.height = 720;
        options.frames = 250;
        options.gop = 25;
        options.sceneCut = false;
        QVERIFY(TestMedia::makeSource(source, options));
        // Keep 20..109 and 140..229: five joins, four edges, two copied runs of three groups each.
        const QList<Piece> pieces{{true, frameRange(20, 24)},    {false, frameRange(25, 99)},
                                  {true, frameRange(100, 109)},  {true, frameRange(140, 149)},
                                  {false, frameRange(150, 224)}, {true, frameRange(225, 229)}};
        QVERIFY(SmartCutMedia::make(source, pieces, output, makeFolder()));
        VerifyRequest request;
        request.source = source;
        request.output = output;
        request.segments = {{0, 20, 5, true},    {5, 25, 75, false},    {80, 100, 10, true},
                            {90, 140, 10, true}, {100, 150, 75, false}, {175, 225, 5, true}};
        request.tracks = {{1}};

        for (const VerifyRequest::Mode mode : {VerifyRequest::Mode::Sparse, VerifyRequest::Mode::Full}) {
            const VerifyReport report = verify([&] {
                VerifyRequest s = request;
                s.mode = mode;
                return s;
            }());
            QVERIFY2(report.passed, qPrintable(report.reason));
            qInfo("%s: %lld ms, %d frames decoded; %s", mode == VerifyRequest::Mode::Full ? "Full" : "Sparse",
                  report.elapsedMs, report.decodedFrames, qPrintable(report.summary()));
        }
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(TestMedia::decodeErrors(output), QString());
        qInfo("ffmpeg -v error over the whole output: %lld ms", timer.elapsed());
    }

    // The check on a kept job: a 10-minute 720p source with 250-frame groups and four cuts (9460
    // frames, 11 joins). Set CLIPWRIGHT_VERIFY_BENCH_DIR to the folder with source.mkv and job.mkv.
    void costOfKeptJob()
    {
        const QString dir = qEnvironmentVariable("CLIPWRIGHT_VERIFY_BENCH_DIR");
        if (dir.isEmpty())
            QSKIP("set CLIPWRIGHT_VERIFY_BENCH_DIR to measure");
        VerifyRequest request;
        request.source = QDir(dir).filePath(QStringLiteral("source.mkv"));
        request.output = QDir(dir).filePath(QStringLiteral("job.mkv"));
        request.segments = {{0, 1100, 150, true},     {150, 1250, 2250, false},   {2400, 3500, 130, true},
                            {2530, 4870, 130, true},  {2660, 5000, 2250, false},  {4910, 7250, 70, true},
                            {4980, 8460, 40, true},   {5020, 8500, 2000, false},  {7020, 10500, 90, true},
                            {7110, 12130, 120, true}, {7230, 12250, 2000, false}, {9230, 14250, 230, true}};
        request.tracks = {{1}};
        const VerifyReport report = verify(request);
        QVERIFY2(report.passed, qPrintable(report.reason));
        qInfo("Sparse: %lld ms, %d frames decoded; %s", report.elapsedMs, report.decodedFrames,
              qPrintable(report.summary()));
    }

private:
    QString makeFolder()
    {
        const QString folder = m_dir.filePath(QStringLiteral("work%1").arg(++m_folders));
        QDir().mkpath(folder);
        return folder;
    }

    QTemporaryDir m_dir;
    QString m_source;
    QString m_correct;
    QString m_correctFolder;
    int m_folders = 0;
};

QTEST_GUILESS_MAIN(TestOutputVerifier)
#include "tst_output_verifier.moc"
