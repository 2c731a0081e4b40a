/*
 * Tests ToolRunner and its subclasses: the progress parser, how each runner turns a process's exit
 * code or signal into its finished value, info lines and ToolResult, the runner's own stall and
 * not-found diagnoses, an abort while the process is starting, the blocking runToEnd on a worker
 * thread, and mkvmerge identification read by MkvIdentification. Each process case writes a small
 * /bin/sh script into a temporary directory under the tool's name and makes it owner-executable.
 * It then starts the script through one of three local subclasses that expose the protected start
 * calls, or through X264Caller::encode. Each case waits for finished, then reads the QSignalSpy
 * records of finished and sendInfos.
 */
#include "common/mkv_identification.h"
#include "runners/mkv_extract_runner.h"
#include "runners/mkv_merge_runner.h"
#include "runners/tool_run.h"
#include "runners/tool_runner.h"
#include "runners/x264_caller.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QSignalSpy>
#include <QtTest>

#include "test_media.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace {

// Start the protected calls of each kind of runner for the table below.
class PlainRunner : public ToolRunner
{
public:
    // Each wrapper passes an empty QString as the first argument of the protected start call and
    // forwards the call unchanged.
    void run(const ToolCall &call) { startProcess(QString(), call); }
};

class MergeRunner : public MkvMergeRunner
{
public:
    void run(const ToolCall &call) { startMkvMerge(QString(), call); }

protected:
    // Lines handed to handleLine are dropped here; the end-of-run cases only look at how the run
    // ends.
    void handleLine(const QString &) override {}
};

class ExtractRunner : public MkvExtractRunner
{
public:
    void run(const ToolCall &call) { startExtraction(QString(), call); }
};

} // namespace

class TestToolRunner : public QObject
{
    Q_OBJECT

private slots:
    // The rows show that progressOf reads a chunk only when it begins with "Progress: ", keeps the
    // integer part of the number and returns -1 for anything else; a matching prefix followed by
    // non-digits gives 0, not -1.
    void progress_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<int>("percent");
        QTest::newRow("whole") << QByteArray("Progress: 45%") << 45;
        QTest::newRow("fraction truncated") << QByteArray("Progress: 99.7%") << 99;
        QTest::newRow("carriage return after") << QByteArray("Progress: 100%\r") << 100;
        // Only the text before the first carriage return is read, so the second "11%" is ignored
        // and the result is 10.
        QTest::newRow("two lines, first counts") << QByteArray("Progress: 10%\rProgress: 11%\r") << 10;
        // A leading line feed or carriage return means the chunk no longer starts with the prefix,
        // so it does not count.
        QTest::newRow("line feed before") << QByteArray("\nProgress: 10%") << -1;
        QTest::newRow("carriage return before") << QByteArray("\rProgress: 10%") << -1;
        QTest::newRow("other output")
            << QByteArray("Extracting track 0 with the CodecID 'V_MPEG4/ISO/AVC'") << -1;
        QTest::newRow("lower case") << QByteArray("progress: 10%") << -1;
        QTest::newRow("no number") << QByteArray("Progress: abc%") << 0;
        // The explicit length 25 (12 bytes, the NUL, 12 bytes) keeps the bytes after the NUL
        // inside the QByteArray; the parser still stops at the NUL and returns 7.
        QTest::newRow("text after a NUL is ignored") << QByteArray("Progress: 7%\0Progress: 8%", 25) << 7;
    }
    void progress()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(int, percent);
        QCOMPARE(ToolRunner::progressOf(chunk), percent);
    }

    // Real processes that stand in for the tools: a shell script named like the tool that exits
    // with a code or kills itself with a signal.
    void endOfRun_data()
    {
        QTest::addColumn<QString>("runner");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("line");

        // Each row names the runner, the script's file name, its one shell command, the value
        // finished must carry (0 or -1) and the single failed/crashed info line expected, empty
        // for none.
        QTest::newRow("plain: done") << "plain"
                                     << "h264_parse"
                                     << "exit 0" << 0 << "";
        QTest::newRow("plain: exit code") << "plain"
                                          << "h264_parse"
                                          << "exit 4" << -1 << "h264_parse failed (exit code 4)";
        QTest::newRow("x264: exit code") << "x264"
                                         << "x264"
                                         << "exit 3" << -1 << "x264 failed (exit code 3)";
        // "kill -SIGNAL $$" makes the shell kill itself, so the runner sees a signal death and
        // reports "crashed" with that signal's number instead of an exit code.
        QTest::newRow("x264: killed") << "x264"
                                      << "x264"
                                      << "kill -KILL $$" << -1 << "x264 crashed (signal 9)";
        QTest::newRow("x264: segfault") << "x264"
                                        << "x264"
                                        << "kill -SEGV $$" << -1 << "x264 crashed (signal 11)";
        // For mkvmerge and mkvextract exit code 1 still counts as success with Outcome::Warnings,
        // while 2 is a failure; x264 and the plain runner fail on any code other than 0.
        QTest::newRow("mkvmerge: warnings") << "merge"
                                            << "mkvmerge"
                                            << "exit 1" << 0 << "";
        QTest::newRow("mkvmerge: error") << "merge"
                                         << "mkvmerge"
                                         << "exit 2" << -1 << "mkvmerge failed (exit code 2)";
        QTest::newRow("mkvmerge: terminated") << "merge"
                                              << "mkvmerge"
                                              << "kill -TERM $$" << -1 << "mkvmerge crashed (signal 15)";
        QTest::newRow("mkvextract: warnings") << "extract"
                                              << "mkvextract"
                                              << "exit 1" << 0 << "";
        QTest::newRow("mkvextract: error") << "extract"
                                           << "mkvextract"
                                           << "exit 2" << -1 << "mkvextract failed (exit code 2)";
        QTest::newRow("mkvextract: abort") << "extract"
                                           << "mkvextract"
                                           << "kill -ABRT $$" << -1 << "mkvextract crashed (signal 6)";
        // The failure quotes the tool's last error line, without its level.
        QTest::newRow("mkvmerge: error lines") << "merge"
                                               << "mkvmerge"
                                               << "echo '#GUI#error first'; echo 'Error: the last'; exit 2"
                                               << -1 << "mkvmerge failed (exit code 2)";
        QTest::newRow("mkvextract: error line")
            << "extract"
            << "mkvextract"
            << "echo 'Error: cannot open'; exit 2" << -1 << "mkvextract failed (exit code 2)";
        // x264 exits with 0 but writes an error line on stderr: finished carries -1, yet no
        // failed/crashed info line appears, and failureText is "x264 failed: no frame 7".
        QTest::newRow("x264: error at exit code 0")
            << "x264"
            << "x264"
            << "echo 'avs [error]: no frame 7' >&2; exit 0" << -1 << "";
    }
    void endOfRun()
    {
        QFETCH(QString, runner);
        QFETCH(QString, tool);
        QFETCH(QString, command);
        QFETCH(int, result);
        QFETCH(QString, line);

        // The directory and the script are removed when the test function returns, after the run
        // has ended.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(tool);
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n" + command.toUtf8() + "\n");
        script.close();
        // setPermissions replaces the whole set, leaving the script readable and executable by the
        // owner only; /bin/sh needs the read bit to interpret it.
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        PlainRunner plain;
        MergeRunner merge;
        ExtractRunner extract;
        X264Caller x264;
        // The hash maps the row's runner name to one of the four objects; QVERIFY(chosen) catches
        // a name in the table that has no runner.
        const QHash<QString, ToolRunner *> runners{
            {"plain", &plain}, {"merge", &merge}, {"extract", &extract}, {"x264", &x264}};
        ToolRunner *chosen = runners.value(runner);
        QVERIFY(chosen);
        QSignalSpy finished(chosen, &ToolRunner::finished);
        QSignalSpy infos(chosen, &ToolRunner::sendInfos);
        const ToolCall call(program);
        // The start calls are separate non-overridden members of each subclass, so the runner is
        // started through its concrete object rather than through the ToolRunner pointer.
        if (runner == "plain")
            plain.run(call);
        else if (runner == "merge")
            merge.run(call);
        else if (runner == "extract")
            extract.run(call);
        else
            x264.encode(call);
        // finished must arrive within 10 s; its first argument is the result, 0 on success and -1
        // on any failure.
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.first().first().toInt(), result);

        QStringList lines;
        for (const QList<QVariant> &info : qAsConst(infos))
            lines << info.first().toString();
        // Only lines containing " failed (" or " crashed (" are kept, so the call line and other
        // output do not affect the comparison; there must be exactly the row's line, or none.
        const QStringList ends = lines.filter(QRegularExpression(" (failed|crashed) \\("));
        QCOMPARE(ends, line.isEmpty() ? QStringList() : QStringList{line});

        const ToolResult &ended = chosen->result();
        QCOMPARE(ended.tool, tool);
        QCOMPARE(ended.succeeded(), result == 0);
        // Only the two "exit 1" rows are checked for the Warnings outcome; succeeded() alone
        // cannot tell it from a clean exit.
        if (command == "exit 1")
            QCOMPARE(ended.outcome, ToolResult::Outcome::Warnings);
        // failureText is the row's end line plus, for these three rows, the quoted error text;
        // every other row expects exactly the end line, which is empty on success.
        const QHash<QString, QString> quoted{{"mkvmerge: error lines", ": the last"},
                                             {"mkvextract: error line", ": cannot open"},
                                             {"x264: error at exit code 0", "x264 failed: no frame 7"}};
        QCOMPARE(ended.failureText(), line + quoted.value(QString::fromLatin1(QTest::currentDataTag())));
    }

    // The runner's own diagnosis of a tool: one that neither writes nor computes is ended after the
    // stall limit; one that computes without a word is left to work; one that is not there is named.
    void toolFaults_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("fault");
        // With the stall limit at 1 s, exec replaces the shell with a sleep that neither writes
        // nor uses CPU, so the runner ends it and reports the stall as its fault.
        QTest::newRow("silent and idle") << "exec sleep 30" << -1 << "h264_parse made no progress for 1 s";
        // A busy loop of about 3 s that writes nothing must finish with 0 and no fault, so CPU use
        // counts as progress even past the 1 s limit.
        QTest::newRow("silent and busy")
            << "end=$(($(date +%s) + 3)); while [ $(date +%s) -lt $end ]; do :; done" << 0 << "";
        // An empty command writes no script, so the program path does not exist.
        QTest::newRow("missing")
            << "" << -1 << "h264_parse was not found (neither beside clipwright nor on the search path)";
    }
    void toolFaults()
    {
        QFETCH(QString, command);
        QFETCH(int, result);
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("h264_parse"));
        if (!command.isEmpty()) {
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n" + command.toUtf8() + "\n");
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // The variable is set before the runner exists and cleared right after the wait, before
        // any QVERIFY can return early, so later tests keep the default limit.
        qputenv("CLIPWRIGHT_TOOL_STALL_SECONDS", "1");
        PlainRunner runner;
        QSignalSpy finished(&runner, &ToolRunner::finished);
        QSignalSpy infos(&runner, &ToolRunner::sendInfos);
        QElapsedTimer timer;
        timer.start();
        runner.run(ToolCall(program));
        // 20 s leaves room for the 3 s busy loop; fault and failureText must both equal the row's
        // fault, which is empty on success.
        const bool ended = finished.wait(20000);
        qunsetenv("CLIPWRIGHT_TOOL_STALL_SECONDS");
        QVERIFY(ended);
        QCOMPARE(finished.first().first().toInt(), result);
        QCOMPARE(runner.fault(), fault);
        QCOMPARE(runner.result().failureText(), fault);
        if (command.startsWith(QLatin1String("exec sleep"))) {
            // Ending well under 10 s shows the runner stopped the 30 s sleep; the stall message
            // must also be the last info line.
            QVERIFY(timer.elapsed() < 10000);
            QCOMPARE(infos.last().first().toString(), fault);
        }
    }

    // An abort right after the start, while the process is still on its way to the tool: until it
    // runs the tool it is a copy of ours, whose signal handlers must not see the tool's signal.
    void abortWhileStarting()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath("h264_parse");
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script keeps running as a shell with a child sleep, so the abort has a live process
        // to end.
        script.write("#!/bin/sh\n/bin/sleep 10 & wait $!\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        // The pipe is non-blocking so the read below returns at once when the handler never wrote;
        // O_CLOEXEC keeps its ends out of the tool once a child executes it.
        QVERIFY(::pipe2(s_handledInChild, O_NONBLOCK | O_CLOEXEC) == 0);
        // The handler compares against this pid to tell the test process from a forked copy that
        // has not yet executed the tool.
        s_testProcess = ::getpid();
        struct sigaction action = {};
        struct sigaction previous = {};
        // A forked child inherits this SIGTERM handler until it executes the tool, so a SIGTERM
        // delivered in that window would run it there.
        action.sa_handler = noteSignalInChild;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, &previous);
        PlainRunner runner;
        QSignalSpy finished(&runner, &ToolRunner::finished);
        runner.run(ToolCall(program));
        // Aborting right after the start aims the signal at the window between fork and the tool's
        // start.
        runner.abort();
        const bool ended = finished.wait(10000);
        ::sigaction(SIGTERM, &previous, nullptr);
        char byte = 0;
        const bool handledInChild = ::read(s_handledInChild[0], &byte, 1) == 1;
        ::close(s_handledInChild[0]);
        ::close(s_handledInChild[1]);
        QVERIFY(ended);
        QCOMPARE(finished.first().first().toInt(), -1);
        // The test passes only when no byte arrived, that is, no process other than the test ran
        // the handler.
        QVERIFY2(!handledInChild, "the signal reached our handler in the process before the tool");
    }

    // A run to its end on a worker thread, as the check runs mkvmerge and mkvextract: its output, and
    // how it ended when it is stopped, writes too much or cannot start.
    void runToEndOnAWorker_data()
    {
        QTest::addColumn<QString>("command"); // a script standing in for the tool; empty: none
        QTest::addColumn<bool>("abort");      // set while it runs
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("text");
        // mkvmerge -J exits 2 for a file it cannot read and says why in its output: up to the highest
        // good code the run succeeds (a code above 0 as warnings) and the caller judges the output.
        QTest::newRow("output") << "printf 'a\\nb'; exit 2" << false << int(ToolResult::Outcome::Warnings)
                                << "a\nb";
        QTest::newRow("crash") << "kill -SEGV $$" << false << int(ToolResult::Outcome::Crashed)
                               << "h264_parse crashed (signal 11)";
        QTest::newRow("abort") << "exec sleep 30" << true << int(ToolResult::Outcome::Aborted)
                               << "h264_parse was stopped";
        QTest::newRow("too much") << "exec yes" << false << int(ToolResult::Outcome::Failed)
                                  << "h264_parse wrote too much";
        QTest::newRow("missing")
            << "" << false << int(ToolResult::Outcome::NotStarted)
            << "h264_parse was not found (neither beside clipwright nor on the search path)";
    }
    void runToEndOnAWorker()
    {
        QFETCH(QString, command);
        QFETCH(bool, abort);
        QFETCH(int, outcome);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("h264_parse"));
        if (!command.isEmpty()) {
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n" + command.toUtf8() + "\n");
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // The worker reads stop by reference; std::atomic makes the write below visible to it
        // without a data race.
        std::atomic<bool> stop{false};
        QElapsedTimer timer;
        timer.start();
        std::future<ToolOutput> run =
            std::async(std::launch::async, [&] { return runToEnd(ToolCall(program), stop, 2, 1024 * 1024); });
        if (abort) {
            // Waiting 300 ms lets the script reach its sleep before stop is set.
            QTest::qWait(300);
            stop = true;
        }
        const ToolOutput output = run.get();
        // Staying under 10 s shows the abort ended the 30 s sleep and the output limit ended yes.
        QVERIFY(timer.elapsed() < 10000);
        QCOMPARE(int(output.result.outcome), outcome);
        // succeeded() holds for Warnings too, so the "output" row compares standard output; every
        // failure compares failureText.
        if (output.result.succeeded())
            QCOMPARE(QString::fromUtf8(output.standardOutput), text);
        else
            QCOMPARE(output.result.failureText(), text);
    }

    // mkvmerge's identification through the one call and the one reader: the container and the
    // tracks typed, for Matroska and for MP4 alike.
    void identification()
    {
        QTemporaryDir dir;
        const QString mkv = dir.filePath(QStringLiteral("a.mkv"));
        TestMedia::SourceOptions options;
        options.frames = 10;
        QVERIFY(TestMedia::makeSource(mkv, options));
        const QString mp4 = dir.filePath(QStringLiteral("a.mp4"));
        // The MP4 is a stream copy of the same Matroska source, so both files hold the same two
        // tracks.
        QVERIFY(TestMedia::run(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), mkv,
                                QStringLiteral("-c"), QStringLiteral("copy"), mp4}));
        const std::atomic<bool> stop{false};
        for (const auto &[path, container] : {qMakePair(mkv, MkvIdentification::Container::Matroska),
                                              qMakePair(mp4, MkvIdentification::Container::Mp4)}) {
            // The identification call goes through the same runToEnd, with a 16 MiB output limit.
            const ToolOutput output = runToEnd(mkvIdentificationCall(path), stop, 2, 16 * 1024 * 1024);
            QVERIFY2(output.result.succeeded(), qPrintable(output.result.failureText()));
            const MkvIdentification identification = MkvIdentification::parse(output.standardOutput);
            QVERIFY(identification.valid);
            QCOMPARE(identification.container, container);
            QVERIFY(identification.supported);
            // The source has one video and one audio track; nthOfType counts from 0 within a type,
            // so a second audio track must be absent.
            QCOMPARE(identification.tracks.size(), 2);
            const MkvIdentification::Track *video =
                identification.nthOfType(MkvIdentification::TrackType::Video, 0);
            QVERIFY(video);
            QCOMPARE(video->pixelDimensions, QStringLiteral("320x240"));
            QVERIFY(identification.nthOfType(MkvIdentification::TrackType::Audio, 0));
            QVERIFY(!identification.nthOfType(MkvIdentification::TrackType::Audio, 1));
        }
        // No file mkvmerge knows: no container, no track list.
        const QString text = dir.filePath(QStringLiteral("a.txt"));
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("no media");
        file.close();
        // Only the parsed output is checked here, not how the run ended.
        const MkvIdentification none = MkvIdentification::parse(
            runToEnd(mkvIdentificationCall(text), stop, 2, 1024 * 1024).standardOutput);
        QVERIFY(!none.valid);
        QCOMPARE(none.container, MkvIdentification::Container::Unrecognized);
    }

private:
    // In the test process itself the handler does nothing; in any other process it writes one byte
    // and leaves with _exit, using only calls that are safe in a signal handler.
    static void noteSignalInChild(int)
    {
        if (::getpid() != s_testProcess) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(s_handledInChild[1], &byte, 1);
            ::_exit(1);
        }
    }

    // Static because a signal handler cannot receive state; -1 and 0 mark the pipe and the pid as
    // not yet set.
    static int s_handledInChild[2];
    static pid_t s_testProcess;
};

int TestToolRunner::s_handledInChild[2] = {-1, -1};
pid_t TestToolRunner::s_testProcess = 0;

QTEST_GUILESS_MAIN(TestToolRunner)
#include "tst_tool_runner.moc"
