/*
 * Drives CutExecutor directly without running any tool. The plans come from a CutPlanner built on
 * made-up key-frame lists, and the split files are only names in a temporary folder. The calls
 * follow the order the executor needs: prepare with the planner's trims and frame counts, then
 * handleSplitFiles, then extractNextVideo until it stops asking for extraction, then
 * createX264Calls, then takeNextEncodeCall until it returns false. The segment scripts are real
 * files in the temporary folder, so their text is read back and compared in full.
 */
#include "common/helpers.h"
#include "cutting/cut_executor.h"
#include "cutting/cut_planner.h"
#include "runners/tool_locator.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// From the split pieces to the queue of x264 calls: which piece is kept, which gets a
// script, what the loop does next, and the failures that would lose frames.
class TestCutExecutor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pieceNames();
    void keptAndReencodedPieces();
    void everyPieceReencoded();
    void missingPieceFails();
    void unsafeSourcePathFails();

private:
    // Holds the segment scripts the executor writes. It is also passed as the temp folder, so
    // every piece path in the tests is built from it.
    QTemporaryDir m_dir;
    QString m_input;
    QString m_output;
};

void TestCutExecutor::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Each segment script starts by loading this plugin by its path, so the expected script text
    // needs the built file.
    QVERIFY2(QFile::exists(ToolLocator::sourcePlugin()), "the source plugin is not built");
    // Neither path has to exist. Only their base names feed the names: movie_cut_NNN comes from
    // the input and my-result-NNN from the output.
    m_input = QStringLiteral("/videos/movie.mkv");
    m_output = QStringLiteral("/out/my-result.mkv");
}

void TestCutExecutor::pieceNames()
{
    CutExecutor executor;
    // Empty trims and counts suffice here, since naming only uses the input, output and temp
    // paths.
    executor.prepare({}, {}, m_input, m_output, m_dir.path(), "progressive");
    // A numbered split file of the output maps to the same number on the input's base name, so
    // my-result-002 becomes movie_cut_002.
    QCOMPARE(executor.pieceNameOf(m_dir.filePath("my-result-002.mkv")), QStringLiteral("movie_cut_002.mkv"));
    // An unnumbered split file, as written for a single piece, maps back to the full input path,
    // and so does the input itself.
    QCOMPARE(executor.pieceNameOf(m_dir.filePath("my-result.mkv")), m_input);
    QCOMPARE(executor.pieceNameOf(m_input), m_input);
}

void TestCutExecutor::keptAndReencodedPieces()
{
    // Key frames every 250 frames of a 1000-frame, 25 fps source. The cut 300-800 touches the
    // groups at 250, 500 and 750, so the split gives three pieces, and only the middle one lies
    // wholly inside the cut.
    CutPlanner planner({"0, 00:00:00.000", "250, 00:00:10.000", "500, 00:00:20.000", "750, 00:00:30.000"},
                       1000, 25);
    planner.collectCutList({"300-800"});
    planner.buildTrimsAndVideoParts(m_input);
    QStringList lines;
    CutExecutor executor([&lines](const QString &line) { lines << line; });
    executor.prepare(planner.trimList(), planner.trimFrameCounts(), m_input, m_output, m_dir.path(), "tff");
    const QString temp = m_dir.path();
    const QStringList pieces{temp + "/my-result-001.mkv", temp + "/my-result-002.mkv",
                             temp + "/my-result-003.mkv"};
    QVERIFY2(executor.handleSplitFiles(pieces), qPrintable(executor.lastError()));

    QCOMPARE(executor.segmentScripts(),
             (QStringList{temp + "/my-result-001.avs", temp + "/my-result-003.avs"}));
    QFile script(temp + "/my-result-001.avs");
    QVERIFY(script.open(QIODevice::ReadOnly));
    // Piece 1 starts at key frame 250, so the cut start 300 is its frame 50, and frames 300..499
    // give length 200. The scan order "tff" adds AssumeTFF().
    QCOMPARE(QString::fromUtf8(script.readAll()),
             "LoadPlugin(\"" + ToolLocator::sourcePlugin() + "\")\nLWLibavVideoSource(\"" + pieces.at(0) +
                 "\", threads=1, cache=false)\nAssumeTFF()\nTrim(50,length=200)");
    QVERIFY(lines.contains(" trim value for movie_cut_002.mkv: KEEP"));
    QVERIFY(lines.contains(" adding " + pieces.at(1) + " to be reencoded"));

    // Only the kept piece is extracted to raw .264. The step after the last extraction asks for
    // the first raw video to be analysed.
    CutExecutor::ExtractStep step = executor.extractNextVideo();
    QCOMPARE(step.action, CutExecutor::ExtractStep::ExtractVideo);
    QCOMPARE(step.file, pieces.at(1));
    QCOMPARE(step.rawFile, temp + "/my-result-002.264");
    step = executor.extractNextVideo();
    QCOMPARE(step.action, CutExecutor::ExtractStep::AnalyseFirstVideo);
    QCOMPARE(step.file, temp + "/my-result-002.264");

    EncoderSettings settings;
    settings.scanOrder = "tff";
    executor.createX264Calls(settings);
    // The kept piece's raw file comes first, then one _reencode output per script, in piece order.
    QCOMPARE(executor.videoFiles(),
             (QStringList{temp + "/my-result-002.264", temp + "/my-result-001_reencode.264",
                          temp + "/my-result-003_reencode.264"}));
    CutExecutor::EncodeCall call;
    QVERIFY(executor.takeNextEncodeCall(&call));
    // Calls come out in piece order: 200 frames for piece 1, then the 50 frames 750..799 of piece
    // 3.
    QCOMPARE(call.frames, 200);
    QVERIFY(call.call.arguments.contains("--tff"));
    QVERIFY(executor.takeNextEncodeCall(&call));
    QCOMPARE(call.frames, 50);
    QCOMPARE(call.outputFile, temp + "/my-result-003_reencode.264");
    // An empty queue returns false and logs the closing line.
    QVERIFY(!executor.takeNextEncodeCall(&call));
    QCOMPARE(lines.last(), QStringLiteral("Finished all the video reencoding,..."));
}

void TestCutExecutor::everyPieceReencoded()
{
    // The cut 300-400 lies inside the single group from 250 to 500, so no whole group can be kept.
    CutPlanner planner({"0, 00:00:00.000", "250, 00:00:10.000"}, 500, 25);
    planner.collectCutList({"300-400"});
    planner.buildTrimsAndVideoParts(m_input);
    CutExecutor executor;
    executor.prepare(planner.trimList(), planner.trimFrameCounts(), m_input, m_output, m_dir.path(),
                     "progressive");
    // With one piece, the split file carries no number.
    QVERIFY(executor.handleSplitFiles({m_dir.filePath("my-result.mkv")}));
    // With nothing to extract or analyse, the first step goes straight to encoding.
    QCOMPARE(executor.extractNextVideo().action, CutExecutor::ExtractStep::Encode);
    executor.createX264Calls(EncoderSettings());
    QCOMPARE(executor.encodeCalls().size(), 1);
    // Frames 300..399.
    QCOMPARE(executor.encodeCalls().first().frames, 100);
}

void TestCutExecutor::missingPieceFails()
{
    CutPlanner planner({"0, 00:00:00.000", "250, 00:00:10.000", "500, 00:00:20.000", "750, 00:00:30.000"},
                       1000, 25);
    planner.collectCutList({"300-800"});
    planner.buildTrimsAndVideoParts(m_input);
    CutExecutor executor;
    executor.prepare(planner.trimList(), planner.trimFrameCounts(), m_input, m_output, m_dir.path(),
                     "progressive");
    // Three pieces are planned but only two files arrive, so the check must fail.
    QVERIFY(!executor.handleSplitFiles(
        {m_dir.filePath("my-result-001.mkv"), m_dir.filePath("my-result-002.mkv")}));
    // The error names the missing piece by its planned name, not by a split file name.
    QVERIFY(executor.lastError().contains("movie_cut_003.mkv"));
}

void TestCutExecutor::unsafeSourcePathFails()
{
    // A line break cannot stand inside the quoted, one-line source call of a segment script.
    const QString input = QStringLiteral("/videos/bad\nname.mkv");
    CutPlanner planner({"0, 00:00:00.000", "250, 00:00:10.000"}, 500, 25);
    planner.collectCutList({"300-400"});
    planner.buildTrimsAndVideoParts(input);
    CutExecutor executor;
    executor.prepare(planner.trimList(), planner.trimFrameCounts(), input, m_output, m_dir.path(),
                     "progressive");
    // The single split file is the input itself, which pieceNameOf maps to the input path.
    QVERIFY(!executor.handleSplitFiles({input}));
    // No script is written before the failure is reported.
    QVERIFY(executor.segmentScripts().isEmpty());
    QVERIFY(executor.lastError().contains(input));
}

QTEST_GUILESS_MAIN(TestCutExecutor)
#include "tst_cut_executor.moc"
