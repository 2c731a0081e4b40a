/*
 * Runs the mkvmerge split and merge runners against the real tool, on media made once in
 * `initTestCase` inside a folder whose name holds a quote and a backslash. `runToEnd` is the one
 * wait point for every job. It consumes the oldest queued `finished` emission, so one spy can
 * serve several jobs of the same runner in turn. The checks compare frame MD5 lists against the
 * source's, and read the emitted file lists, info lines, warnings and `result()`. Later tests rely
 * on the 100-frame source with key frames every 25 frames that `initTestCase` builds and verifies.
 */
#include "common/helpers.h"
#include "runners/mkv_merger.h"
#include "runners/mkv_option_file.h"
#include "runners/mkv_split_caller.h"
#include "test_media.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The mkvmerge runners against the real mkvmerge, in a folder whose name needs JSON escaping.
class TestMkvRunners : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void optionFileIsJson();
    void splitByFrames();
    void splitSinglePart();
    void inputNamesThatLookLikeOptions();
    void splitByTime();
    void splitFailureIsReported();
    void warningsOfARun();
    void mergeRawPiecesWithDifferentParameterSets();
    void defaultDuration_data();
    void defaultDuration();

private:
    // Returns the exit code carried by the next `finished` emission, or -100 if none arrives in
    // time.
    int runToEnd(ToolRunner *runner, QSignalSpy *finished);

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_source;
    QStringList m_sourceMd5s;
};

int TestMkvRunners::runToEnd(ToolRunner *, QSignalSpy *finished)
{
    // Waits only when no emission is already queued, with a limit of two minutes. -100 cannot be
    // confused with the -1 that failed runs report.
    if (finished->isEmpty() && !finished->wait(120000))
        return -100;
    // `takeFirst` removes the emission, so a second job on the same spy reads its own code and not
    // the first one's.
    return finished->takeFirst().at(0).toInt();
}

void TestMkvRunners::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The quote and backslash force the option file to escape paths, so every test below exercises
    // that escaping.
    m_folder = m_dir.filePath(QStringLiteral("we\"ird \\ dir"));
    QVERIFY(QDir().mkpath(m_folder));
    m_source = m_folder + QStringLiteral("/source.mkv");
    TestMedia::SourceOptions options;
    options.width = 160;
    options.height = 120;
    options.frames = 100;
    // With a GOP of 25 and no scene cuts, key frames fall at 0, 25, 50 and 75, and the frame
    // ranges used below start on them.
    options.gop = 25;
    options.sceneCut = false;
    QVERIFY(TestMedia::makeSource(m_source, options));
    m_sourceMd5s = TestMedia::frameMd5s(m_source);
    QCOMPARE(m_sourceMd5s.size(), 100);
    QCOMPARE(TestMedia::keyFrames(m_source), (QList<int>{0, 25, 50, 75}));
}

void TestMkvRunners::optionFileIsJson()
{
    // Backslashes, quotes, a lone "(" and a tab all need JSON escaping or could be mistaken for
    // mkvmerge syntax.
    const QStringList arguments{QStringLiteral("-o"), QStringLiteral("C:\\a \"b\"\\c.mkv"),
                                QStringLiteral("("), QStringLiteral("tab\there")};
    const QString file = m_folder + QStringLiteral("/opts.txt");
    QVERIFY(MkvOptionFile::save(arguments, file));
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    // Three leading bytes the saver may write are dropped, so the parser and the line count see
    // only the array.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Four elements give five newlines: the opening bracket and each element end a line.
    QCOMPARE(bytes.count('\n'), arguments.size() + 1); // one element per line
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(json.array().toVariantList(), QVariant(arguments).toList());
    // The single-path helper doubles only the backslashes and leaves the space alone.
    QCOMPARE(MkvOptionFile::escapeOptionPath(QStringLiteral("D:\\in\\my movie.mkv")),
             QStringLiteral("D:\\\\in\\\\my movie.mkv"));
}

void TestMkvRunners::splitByFrames()
{
    MkvSplitCaller splitter;
    QSignalSpy finished(&splitter, &MkvSplitCaller::finished);
    QSignalSpy files(&splitter, &MkvSplitCaller::splitFiles);
    QSignalSpy progress(&splitter, &MkvSplitCaller::progress);
    QSignalSpy infos(&splitter, &MkvSplitCaller::sendInfos);
    const QString temp = m_folder + QStringLiteral("/split");
    QVERIFY(QDir().mkpath(temp));

    // Only the output's base name is used, placed in `temp`; "0-25" yields frames 0 to 24, so each
    // range end is exclusive.
    splitter.split(m_source, QStringLiteral("/elsewhere/result.mkv"), {"0-25", "50-100"}, temp, false);
    QCOMPARE(runToEnd(&splitter, &finished), 0);
    QCOMPARE(files.size(), 1);
    const QStringList written = files.first().first().toStringList();
    // Several parts get a three-digit suffix numbered from 001.
    QCOMPARE(written, (QStringList{temp + "/result-001.mkv", temp + "/result-002.mkv"}));
    QCOMPARE(TestMedia::frameMd5s(written.at(0)), m_sourceMd5s.mid(0, 25));
    QCOMPARE(TestMedia::frameMd5s(written.at(1)), m_sourceMd5s.mid(50, 50));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().first().toInt(), 100);
    // Without `setKeepIntermediate`, the option file is deleted once the run ends.
    QVERIFY(!QFile::exists(temp + "/result_mkvOptions.txt"));

    QStringList lines;
    for (const QList<QVariant> &info : qAsConst(infos))
        lines << info.first().toString();
    QVERIFY(lines.contains(" -> new temp file: " + temp + "/result-001.mkv"));
    QVERIFY(lines.contains("parts-frames:0-25,50-100"));
    QVERIFY(lines.contains("deleted " + temp + "/result_mkvOptions.txt"));
    // Accepts either the exact call line for a tool at the usual path, or else exactly one call
    // line when mkvmerge lives elsewhere.
    QVERIFY(lines.contains("Video split call: \"" + QFileInfo("/usr/bin/mkvmerge").filePath() + "\" @\"" +
                           temp + "/result_mkvOptions.txt\"") ||
            lines.filter("Video split call: ").size() == 1);
}

void TestMkvRunners::splitSinglePart()
{
    MkvSplitCaller splitter;
    splitter.setKeepIntermediate(true);
    QSignalSpy finished(&splitter, &MkvSplitCaller::finished);
    QSignalSpy files(&splitter, &MkvSplitCaller::splitFiles);
    const QString temp = m_folder + QStringLiteral("/single");
    QVERIFY(QDir().mkpath(temp));
    // A single range keeps the plain output name, with no numbered suffix.
    splitter.split(m_source, QStringLiteral("result.mkv"), {"25-50"}, temp, false);
    QCOMPARE(runToEnd(&splitter, &finished), 0);
    QCOMPARE(files.first().first().toStringList(), QStringList{temp + "/result.mkv"});
    // "25-50" gives the 25 frames from 25 to 49.
    QCOMPARE(TestMedia::frameMd5s(temp + "/result.mkv"), m_sourceMd5s.mid(25, 25));
    QVERIFY(QFile::exists(temp + "/result_mkvOptions.txt")); // kept on request

    // A second job of the same runner reports only its own files.
    splitter.split(m_source, QStringLiteral("again.mkv"), {"0-25", "75-100"}, temp, false);
    QCOMPARE(runToEnd(&splitter, &finished), 0);
    // `last()` reads the second job's list, which must not repeat the first job's file.
    QCOMPARE(files.last().first().toStringList(),
             (QStringList{temp + "/again-001.mkv", temp + "/again-002.mkv"}));
}

// Relative input names that mkvmerge would read as a group or an option stay files; the outputs
// go where their names say, even with a dot in a folder and none in the file.
void TestMkvRunners::inputNamesThatLookLikeOptions()
{
    const QString temp = m_folder + QStringLiteral("/dashes.d");
    QVERIFY(QDir().mkpath(temp));
    const QString before = QDir::currentPath();
    // The inputs are given as bare relative names, so the working directory must be the folder
    // that holds them.
    QVERIFY(QDir::setCurrent(temp));
    for (const QString &name : {QStringLiteral("("), QStringLiteral("--split")}) {
        QVERIFY(QFile::copy(m_source, name));
        MkvSplitCaller splitter;
        splitter.setKeepIntermediate(true);
        QSignalSpy finished(&splitter, &MkvSplitCaller::finished);
        QSignalSpy infos(&splitter, &MkvSplitCaller::sendInfos);
        // "result" has no extension, while its folder "dashes.d" does, so the base name must not
        // be cut at the folder's dot.
        splitter.split(name, QStringLiteral("result"), {"25-50"}, temp, false);
        const int result = runToEnd(&splitter, &finished);
        QStringList lines;
        for (const QList<QVariant> &info : qAsConst(infos))
            lines << info.first().toString();
        QVERIFY2(result == 0, qPrintable(lines.join('\n')));
        QCOMPARE(TestMedia::frameMd5s(temp + "/result"), m_sourceMd5s.mid(25, 25));
        // Removing the output lets the second name write "result" again and leaves the listing
        // below exact.
        QVERIFY(QFile::remove(temp + "/result"));
    }
    QVERIFY(QDir::setCurrent(before));
    // Both runs share the option file name taken from the output, so exactly one remains, and no
    // stray file appears.
    QCOMPARE(QDir(temp).entryList(QDir::Files, QDir::Name),
             (QStringList{"(", "--split", "result_mkvOptions.txt"}));
    // Names the file a dot-stripping of the folder path would have produced.
    QVERIFY(!QFile::exists(m_folder + "/dashes_mkvOptions.txt"));
}

void TestMkvRunners::splitByTime()
{
    MkvSplitCaller splitter;
    QSignalSpy finished(&splitter, &MkvSplitCaller::finished);
    QSignalSpy files(&splitter, &MkvSplitCaller::splitFiles);
    const QString temp = m_folder + QStringLiteral("/audio");
    QVERIFY(QDir().mkpath(temp));
    // The last argument asks for an audio-only cut. The first range runs from the start to 1 s,
    // the second adds one more second, so 2 s are expected.
    splitter.split(m_source, QStringLiteral("/x/result.mkv"), {"-00:00:01.000", "00:00:02.000-00:00:03.000"},
                   temp, true);
    QCOMPARE(runToEnd(&splitter, &finished), 0);
    const QString expected = MkvSplitCaller::audioCutFile(QStringLiteral("/x/result.mkv"), temp);
    // The audio cut goes into `temp`, named after the output's base name with "_AudioCut".
    QCOMPARE(expected, temp + "/result_AudioCut.mkv");
    QCOMPARE(files.first().first().toStringList(), QStringList{expected});
    QCOMPARE(TestMedia::frameCount(expected), 0); // no video
    const double duration = TestMedia::streamDuration(expected, QStringLiteral("a"));
    // A tolerance of about 21 ms allows for the audio's frame granularity at the cut points.
    QVERIFY2(qAbs(duration - 2.0) <= 0.0214, qPrintable(QString::number(duration)));
    QVERIFY(!QFile::exists(temp + "/result_AudioCut_mkvOptions.txt"));
}

void TestMkvRunners::splitFailureIsReported()
{
    MkvSplitCaller splitter;
    QSignalSpy finished(&splitter, &MkvSplitCaller::finished);
    QSignalSpy files(&splitter, &MkvSplitCaller::splitFiles);
    QSignalSpy infos(&splitter, &MkvSplitCaller::sendInfos);
    // The input does not exist, so mkvmerge exits with an error and no part is written.
    splitter.split(m_folder + "/missing.mkv", QStringLiteral("r.mkv"), {"0-25"}, m_folder, false);
    // A failed run finishes with -1, and `splitFiles` is never sent.
    QCOMPARE(runToEnd(&splitter, &finished), -1);
    QVERIFY(files.isEmpty());
    bool errorShown = false;
    for (const QList<QVariant> &info : qAsConst(infos))
        errorShown = errorShown || info.first().toString().startsWith(QLatin1String("Error:"));
    QVERIFY(errorShown);
    // The result quotes mkvmerge's own line.
    QCOMPARE(splitter.result().outcome, ToolResult::Outcome::Failed);
    QCOMPARE(splitter.result().exitCode, 2);
    // `failureText` combines the exit code with mkvmerge's error line about the missing file.
    QCOMPARE(splitter.result().failureText(),
             "mkvmerge failed (exit code 2): The file '" + m_folder +
                 "/missing.mkv' could not be opened for reading: open file error.");
}

// mkvmerge reads a file whose audio track lacks its UID, warns and writes the cut: the run is done
// with that warning, sent once; a later clean run has none.
void TestMkvRunners::warningsOfARun()
{
    QFile original(m_source);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    const QByteArray trackUid("\x73\xC5\x88", 3);
    // Searches from just after the first match to find the second occurrence, which the test takes
    // as the audio track's UID.
    const int audioUid = bytes.indexOf(trackUid, bytes.indexOf(trackUid) + 1);
    QVERIFY(audioUid > 0);
    // Overwrites the 11 bytes there with another 11-byte sequence, so the file size and all later
    // offsets stay as they were.
    bytes.replace(audioUid, 11, QByteArray("\xEC\x89", 2) + QByteArray(9, '\0'));
    const QString source = m_folder + QStringLiteral("/no uid.mkv");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    const QString temp = m_folder + QStringLiteral("/warned");
    QVERIFY(QDir().mkpath(temp));

    MkvSplitCaller splitter;
    QSignalSpy finished(&splitter, &MkvSplitCaller::finished);
    QSignalSpy warnings(&splitter, &MkvSplitCaller::sendWarning);
    splitter.split(source, QStringLiteral("r.mkv"), {"0-25", "50-75"}, temp, false);
    QCOMPARE(runToEnd(&splitter, &finished), 0);
    // The warning does not stop the run: both parts are written and the exit code is 0.
    QCOMPARE(splitter.writtenFiles().size(), 2);
    QCOMPARE(splitter.result().outcome, ToolResult::Outcome::Warnings);
    QCOMPARE(splitter.result().warnings.size(), 1);
    QVERIFY2(splitter.result().warnings.first().contains("Track 1 is missing its track UID"),
             qPrintable(splitter.result().warnings.first()));
    QCOMPARE(warnings.size(), 1);
    // The signal carries the same warning text with a fixed prefix, and it is sent once even
    // though the run wrote two parts.
    QCOMPARE(warnings.first().first().toString(), "mkvmerge warning: " + splitter.result().warnings.first());

    // A clean job on the same runner must reset the outcome and the warning list.
    splitter.split(m_source, QStringLiteral("clean.mkv"), {"0-25"}, temp, false);
    QCOMPARE(runToEnd(&splitter, &finished), 0);
    QCOMPARE(splitter.result().outcome, ToolResult::Outcome::Ok);
    QVERIFY(splitter.result().warnings.isEmpty());
}

void TestMkvRunners::mergeRawPiecesWithDifferentParameterSets()
{
    const QString temp = m_folder + QStringLiteral("/merge");
    QVERIFY(QDir().mkpath(temp));
    const QString y4m = temp + "/frames.y4m";
    // Forty frames at 25 fps give the 1.6 s the merged video must last.
    QVERIFY(
        TestMedia::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                  "-frames:v", "40", "-pix_fmt", "yuv420p", y4m}));
    // Different SPS and PPS under the same id, a Main piece after High ones among them.
    const QList<QStringList> settings{{"--ref", "1", "--weightp", "0"},
                                      {"--ref", "3", "--no-cabac", "--chroma-qp-offset", "2"},
                                      {"--ref", "2", "--crf", "30", "--deblock", "-1:-1"},
                                      {"--profile", "main", "--ref", "2"}};
    QStringList pieces;
    QStringList pieceMd5s;
    for (int i = 0; i < settings.size(); ++i) {
        const QString piece = temp + QStringLiteral("/piece-%1.264").arg(i);
        // Piece i encodes frames 10*i to 10*i+9 with a key frame interval of 10, so each piece
        // starts on a key frame.
        QVERIFY(TestMedia::run("x264", QStringList{"--quiet", "--seek", QString::number(10 * i), "--frames",
                                                   "10", "--stitchable", "--keyint", "10", "--bframes", "2",
                                                   "-o", piece, y4m} +
                                           settings.at(i)));
        pieces << piece;
        pieceMd5s << TestMedia::frameMd5s(piece);
    }
    QCOMPARE(pieceMd5s.size(), 40);
    const QString audio = temp + "/audio.mka";
    QVERIFY(TestMedia::run("ffmpeg",
                           {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                            "-t", "1.6", "-c:a", "aac", audio}));

    MkvMerger merger;
    QSignalSpy finished(&merger, &MkvMerger::finished);
    QSignalSpy progress(&merger, &MkvMerger::progress);
    const QString output = temp + "/out put.mkv";
    // The merge is told 25 fps for the raw streams, which carry no timing of their own.
    merger.merge(pieces, {audio}, {}, output, Rational(25, 1), false, false);
    QCOMPARE(runToEnd(&merger, &finished), 0);
    QCOMPARE(TestMedia::decodeErrors(output), QString());
    // The merged frames must decode without errors and match the pieces' frames in order, despite
    // their differing parameter sets.
    QCOMPARE(TestMedia::frameMd5s(output), pieceMd5s);
    QVERIFY(qAbs(TestMedia::streamDuration(output, "v") - 1.6) < 0.001);
    QVERIFY(TestMedia::streamDuration(output, "a") > 1.5);
    // Every piece but the last ends its sequence, once, also when merged again.
    merger.merge(pieces, {audio}, {}, output, Rational(25, 1), false, false);
    QCOMPARE(runToEnd(&merger, &finished), 0);
    const QByteArray endOfSequence("\x00\x00\x00\x01\x0a", 5);
    for (int i = 0; i < pieces.size(); ++i) {
        QFile piece(pieces.at(i));
        QVERIFY(piece.open(QIODevice::ReadOnly));
        const QByteArray bytes = piece.readAll();
        // The pieces themselves are checked: each one except the last ends with the marker.
        QCOMPARE(bytes.endsWith(endOfSequence), i + 1 < pieces.size());
        // Dropping one marker must leave no second one behind it, so the marker is present at most
        // once.
        QVERIFY(!bytes.chopped(endOfSequence.size()).endsWith(endOfSequence));
    }
    QVERIFY(!progress.isEmpty());
    QVERIFY(!QFile::exists(temp + "/piece-0_mkvOptions.txt"));

    // mkvmerge's error exit is a failure; the option file stays for a look.
    merger.merge({temp + "/missing.264"}, {}, {}, temp + "/never.mkv", Rational(25, 1), false, false);
    QCOMPARE(runToEnd(&merger, &finished), -1);
    QVERIFY(QFile::exists(temp + "/missing_mkvOptions.txt"));
}

// The source's exact rate; interlaced ones count fields ("i"), two per frame, MBAFF or not.
void TestMkvRunners::defaultDuration_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("progressive");
    QTest::addColumn<QString>("interlaced");
    // The interlaced value doubles the numerator: 24000/1001 frames become 48000/1001 fields.
    QTest::newRow("24000/1001") << "24000/1001"
                                << "24000/1001p"
                                << "48000/1001i";
    // A whole rate is still written as a fraction: "25" becomes "25/1p", and interlaced "50/1i".
    QTest::newRow("25") << "25"
                        << "25/1p"
                        << "50/1i";
    QTest::newRow("30000/1001") << "30000/1001"
                                << "30000/1001p"
                                << "60000/1001i";
    QTest::newRow("48000/1001") << "48000/1001"
                                << "48000/1001p"
                                << "96000/1001i";
    QTest::newRow("50") << "50"
                        << "50/1p"
                        << "100/1i";
    QTest::newRow("60000/1001") << "60000/1001"
                                << "60000/1001p"
                                << "120000/1001i";
}

void TestMkvRunners::defaultDuration()
{
    QFETCH(QString, rate);
    QFETCH(QString, progressive);
    QFETCH(QString, interlaced);
    const Rational frameRate = Rational::fromText(rate);
    QCOMPARE(MkvMerger::defaultDuration(frameRate, false, false), progressive);
    QCOMPARE(MkvMerger::defaultDuration(frameRate, true, false), interlaced);
    // The third flag must not change the result: MBAFF still counts two fields per frame.
    QCOMPARE(MkvMerger::defaultDuration(frameRate, true, true), interlaced);
}

QTEST_GUILESS_MAIN(TestMkvRunners)
#include "tst_mkv_runners.moc"
