#include "runners/mkv_video_extractor.h"
#include "runners/tool_runner.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Opens the protected end-of-run decision to the table below.
class PlainRunner : public ToolRunner
{
public:
    using ToolRunner::runResult;
};

class ExtractRunner : public MkvVideoExtractor
{
public:
    using MkvVideoExtractor::runResult;
};

} // namespace

class TestToolRunner : public QObject
{
    Q_OBJECT

private slots:
    void progress_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<int>("percent");
        QTest::newRow("whole") << QByteArray("Progress: 45%") << 45;
        QTest::newRow("fraction truncated") << QByteArray("Progress: 99.7%") << 99;
        QTest::newRow("carriage return after") << QByteArray("Progress: 100%\r") << 100;
        QTest::newRow("two lines, first counts") << QByteArray("Progress: 10%\rProgress: 11%\r") << 10;
        QTest::newRow("line feed before") << QByteArray("\nProgress: 10%") << -1;
        QTest::newRow("carriage return before") << QByteArray("\rProgress: 10%") << -1;
        QTest::newRow("other output")
            << QByteArray("Extracting track 0 with the CodecID 'V_MPEG4/ISO/AVC'") << -1;
        QTest::newRow("lower case") << QByteArray("progress: 10%") << -1;
        QTest::newRow("no number") << QByteArray("Progress: abc%") << 0;
        QTest::newRow("text after a NUL is ignored") << QByteArray("Progress: 7%\0Progress: 8%", 25) << 7;
    }
    void progress()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(int, percent);
        QCOMPARE(ToolRunner::progressOf(chunk), percent);
    }

    void exitCodes_data()
    {
        QTest::addColumn<bool>("mkvextract");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");

        QTest::newRow("runner: done") << false << 0 << 0 << 0 << "";
        QTest::newRow("runner: tool error counts as done") << false << 2 << 0 << 0 << "";
        QTest::newRow("runner: negative code")
            << false << -1073741819 << 1 << -1 << "ExitCode: -1073741819, ExitStatus: 1";
        QTest::newRow("runner: killed by a signal")
            << false << 11 << 1 << -1 << "ExitCode: 11, ExitStatus: 1";
        QTest::newRow("mkvextract: done") << true << 0 << 0 << 0 << "";
        QTest::newRow("mkvextract: warnings") << true << 1 << 0 << 0 << "";
        QTest::newRow("mkvextract: error") << true << 2 << 0 << -1 << "mkvextract failed with exit code 2.";
        QTest::newRow("mkvextract: crash") << true << 6 << 1 << -1 << "ExitCode: 6, ExitStatus: 1";
    }
    void exitCodes()
    {
        QFETCH(bool, mkvextract);
        QFETCH(int, exitCode);
        QFETCH(int, exitStatus);
        QFETCH(int, result);
        QFETCH(QString, line);

        PlainRunner plain;
        ExtractRunner extract;
        ToolRunner *runner = mkvextract ? static_cast<ToolRunner *>(&extract) : &plain;
        QSignalSpy infos(runner, &ToolRunner::sendInfos);
        const auto status = static_cast<QProcess::ExitStatus>(exitStatus);
        const int value =
            mkvextract ? extract.runResult(exitCode, status) : plain.runResult(exitCode, status);
        QCOMPARE(value, result);
        if (line.isEmpty())
            QCOMPARE(infos.count(), 0);
        else
            QCOMPARE(infos.value(0).value(0).toString(), line);
    }
};

QTEST_GUILESS_MAIN(TestToolRunner)
#include "tst_tool_runner.moc"
