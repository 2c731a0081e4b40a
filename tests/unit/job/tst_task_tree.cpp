// The job's task tree: tasks one after the other and side by side (with a limit), the first failure
// or abort stops the rest and decides the result, progress only grows, and every end is heard from
// the event loop. A tool's call is stopped by an abort with its process gone.
#include "job/task_tree.h"
#include "runners/mkv_tag_extractor.h"
#include "test_media.h"
#include "tool_folder.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A stage that ends when told to, or at once when aborted; it notes what happened to it.
class HeldTask : public Task
{
    Q_OBJECT

public:
    HeldTask(const QString &name, QStringList &events, double work = 1.0)
        : m_name(name), m_events(events), m_work(work)
    {
    }

    QString name() const override { return m_name; }
    double work() const override { return m_work; }
    void end(const StageResult &result)
    {
        m_events << "end " + m_name;
        emit progressed(1.0);
        finish(result);
    }
    void report(double fraction) { emit progressed(fraction); }

protected:
    void run() override { m_events << "start " + m_name; }
    void stop() override
    {
        m_events << "abort " + m_name;
        Task::stop();
    }

private:
    QString m_name;
    QStringList &m_events;
    double m_work;
};

// A tree run to its end, with what it said on the way.
struct Run
{
    explicit Run(TaskGroup *root) : tree(root)
    {
        QObject::connect(&tree, &TaskTree::stageStarted, [this](const QString &name) { started << name; });
        QObject::connect(&tree, &TaskTree::progress, [this](double fraction) { progress << fraction; });
        QObject::connect(&tree, &TaskTree::finished, [this](const StageResult &ended) { result = ended; });
    }

    TaskTree tree;
    QStringList started;
    QList<double> progress;
    std::optional<StageResult> result;
};

bool growing(const QList<double> &values)
{
    for (int i = 1; i < values.size(); ++i) {
        if (values.at(i) <= values.at(i - 1))
            return false;
    }
    return true;
}

} // namespace

class TestTaskTree : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lanesSideBySide();
    void parallelLimit();
    void firstFailureStopsTheRest_data();
    void firstFailureStopsTheRest();
    void abortEndsEveryLane();
    void doneIsAlwaysQueued();
    void abortStopsTheRunningTool();

private:
    // analyse, then split and encode beside audio, then mux.
    struct Job
    {
        QStringList events;
        HeldTask *analyse = new HeldTask("analyse", events);
        HeldTask *split = new HeldTask("split", events);
        HeldTask *encode = new HeldTask("encode", events, 4.0);
        HeldTask *audio = new HeldTask("audio", events);
        HeldTask *mux = new HeldTask("mux", events);
        Run run{new TaskGroup(TaskGroup::Mode::Sequential,
                              {analyse,
                               new TaskGroup(TaskGroup::Mode::Parallel,
                                             {new TaskGroup(TaskGroup::Mode::Sequential, {split, encode}),
                                              new TaskGroup(TaskGroup::Mode::Sequential, {audio})}),
                               mux})};
    };

    QTemporaryDir m_dir;
};

void TestTaskTree::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString missing;
    QVERIFY2(ToolFolder::findRealTools(&missing), qPrintable(missing));
}

void TestTaskTree::lanesSideBySide()
{
    Job job;
    job.run.tree.start();
    QTRY_VERIFY(job.analyse->isRunning());
    job.analyse->end(StageResult::ok());
    QTRY_VERIFY(job.split->isRunning() && job.audio->isRunning());
    // The first lane is the main one: its stage is the one shown.
    QCOMPARE(job.run.tree.currentStage(), QStringLiteral("split"));
    job.audio->report(0.5);
    job.audio->report(0.2);
    job.audio->end(StageResult::withWarnings());
    job.split->end(StageResult::ok());
    QTRY_VERIFY(job.encode->isRunning());
    QCOMPARE(job.run.tree.currentStage(), QStringLiteral("encode"));
    QVERIFY(!job.mux->isRunning());
    job.encode->end(StageResult::ok());
    QTRY_VERIFY(job.mux->isRunning());
    job.mux->end(StageResult::ok());
    QTRY_VERIFY(job.run.result.has_value());
    // The audio's warnings are the job's; every stage was announced once, each lane in its order.
    QCOMPARE(job.run.result->status, StageResult::Status::Warnings);
    QCOMPARE(job.run.started, (QStringList{"analyse", "split", "audio", "encode", "mux"}));
    QVERIFY(job.events.indexOf("end analyse") < job.events.indexOf("start split"));
    QVERIFY(job.events.indexOf("end encode") < job.events.indexOf("start mux"));
    // Progress only grows, whatever a task reports, and ends whole.
    QVERIFY2(growing(job.run.progress), qPrintable(QString::number(job.run.progress.size())));
    QCOMPARE(job.run.progress.last(), 1.0);
}

void TestTaskTree::parallelLimit()
{
    QStringList events;
    QList<HeldTask *> tasks;
    for (int i = 0; i < 5; ++i)
        tasks << new HeldTask(QString::number(i), events);
    Run run(new TaskGroup(TaskGroup::Mode::Parallel, {tasks.begin(), tasks.end()}, 2));
    const auto running = [&tasks] {
        QList<int> indices;
        for (int i = 0; i < tasks.size(); ++i) {
            if (tasks.at(i)->isRunning())
                indices << i;
        }
        return indices;
    };
    run.tree.start();
    QTRY_COMPARE(running(), (QList<int>{0, 1}));
    tasks.at(1)->end(StageResult::ok());
    QTRY_COMPARE(running(), (QList<int>{0, 2}));
    tasks.at(0)->end(StageResult::ok());
    tasks.at(2)->end(StageResult::ok());
    QTRY_COMPARE(running(), (QList<int>{3, 4}));
    QVERIFY(!run.result);
    tasks.at(4)->end(StageResult::ok());
    tasks.at(3)->end(StageResult::ok());
    QTRY_VERIFY(run.result.has_value());
    QCOMPARE(run.result->status, StageResult::Status::Ok);
    QCOMPARE(run.started, (QStringList{"0", "1", "2", "3", "4"}));
}

void TestTaskTree::firstFailureStopsTheRest_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("stopped"); // the lane running beside it, aborted
    QTest::addColumn<bool>("byGate");     // the gate refuses the next stage instead
    QTest::newRow("the main lane fails") << "split"
                                         << "audio" << false;
    QTest::newRow("the side lane fails") << "audio"
                                         << "split" << false;
    QTest::newRow("the gate refuses a stage") << "encode"
                                              << "audio" << true;
}

void TestTaskTree::firstFailureStopsTheRest()
{
    QFETCH(QString, failing);
    QFETCH(QString, stopped);
    QFETCH(bool, byGate);
    Job job;
    bool refuse = false;
    job.run.tree.setGate([&refuse] { return refuse ? QStringLiteral("the source changed") : QString(); });
    job.run.tree.start();
    QTRY_VERIFY(job.analyse->isRunning());
    job.analyse->end(StageResult::ok());
    QTRY_VERIFY(job.split->isRunning() && job.audio->isRunning());
    if (byGate) {
        refuse = true;
        job.split->end(StageResult::ok());
    } else {
        (failing == "split" ? job.split : job.audio)->end(StageResult::failed("it broke"));
    }
    QTRY_VERIFY(job.run.result.has_value());
    QCOMPARE(job.run.result->status, StageResult::Status::Failed);
    QCOMPARE(job.run.result->reason,
             byGate ? QStringLiteral("the source changed") : QStringLiteral("it broke"));
    QCOMPARE(job.run.result->stage, failing);
    QVERIFY(job.events.contains("abort " + stopped));
    // Nothing starts after the failure.
    QVERIFY(!job.events.contains("start encode"));
    QVERIFY(!job.events.contains("start mux"));
}

void TestTaskTree::abortEndsEveryLane()
{
    Job job;
    job.run.tree.start();
    QTRY_VERIFY(job.analyse->isRunning());
    // Between two stages nothing runs: the next one is not started.
    job.analyse->end(StageResult::ok());
    job.run.tree.abort();
    QTRY_VERIFY(job.run.result.has_value());
    QCOMPARE(job.run.result->status, StageResult::Status::Aborted);
    QVERIFY(!job.events.contains("start split"));

    Job running;
    running.run.tree.start();
    QTRY_VERIFY(running.analyse->isRunning());
    running.analyse->end(StageResult::ok());
    QTRY_VERIFY(running.split->isRunning() && running.audio->isRunning());
    running.run.tree.abort();
    QTRY_VERIFY(running.run.result.has_value());
    QCOMPARE(running.run.result->status, StageResult::Status::Aborted);
    QVERIFY(running.events.contains("abort split"));
    QVERIFY(running.events.contains("abort audio"));
    QVERIFY(!running.events.contains("start encode"));
}

void TestTaskTree::doneIsAlwaysQueued()
{
    // A task that ends inside its start, an empty group and a refused gate: none ends inside the call.
    QList<Task *> tasks{new FunctionTask([] { return StageResult::failed("at once"); }),
                        new TaskGroup(TaskGroup::Mode::Sequential, {})};
    for (Task *task : tasks) {
        std::unique_ptr<Task> owner(task);
        std::optional<StageResult> result;
        connect(task, &Task::done, [&result](const StageResult &ended) { result = ended; });
        task->start();
        QVERIFY(!result);
        QVERIFY(task->isRunning());
        QTRY_VERIFY(result.has_value());
        QVERIFY(!task->isRunning());
    }
    QStringList events;
    Run refused(new TaskGroup(TaskGroup::Mode::Sequential, {new HeldTask("analyse", events)}));
    refused.tree.setGate([] { return QStringLiteral("the source changed"); });
    refused.tree.start();
    QVERIFY(!refused.result);
    QTRY_VERIFY(refused.result.has_value());
    QCOMPARE(refused.result->stage, QStringLiteral("analyse"));
    QVERIFY(events.isEmpty());
}

void TestTaskTree::abortStopsTheRunningTool()
{
    // mkvextract reads the tags of a real file, slowed in a child of its own as real tools run helpers.
    const QString source = m_dir.filePath("source.mkv");
    TestMedia::SourceOptions options;
    options.frames = 10;
    QVERIFY(TestMedia::makeSource(source, options));
    const QString tools = ToolFolder::make(m_dir.filePath("tools"), "mkvextract",
                                           "/bin/sleep 30 & wait $!; exec \"$REAL\" \"$@\"");
    QVERIFY(!tools.isEmpty());
    const PathOverride path(tools);

    MkvTagExtractor extractor;
    const QString tags = m_dir.filePath("tags.xml");
    bool judged = false;
    auto *call = new ToolTask(
        &extractor,
        [&](ToolRunner &) -> std::optional<StageResult> {
            extractor.extract(source, tags);
            return std::nullopt;
        },
        [&judged](int) {
            judged = true;
            return StageResult::ok();
        });
    QStringList events;
    auto *after = new HeldTask("after", events);
    Run run(new TaskGroup(TaskGroup::Mode::Sequential, {call, after}));
    run.tree.start();
    QTRY_VERIFY(extractor.isRunning());
    QElapsedTimer clock;
    clock.start();
    run.tree.abort();
    QTRY_VERIFY_WITH_TIMEOUT(run.result.has_value(), 20000);
    QCOMPARE(run.result->status, StageResult::Status::Aborted);
    // Ended within the grace period, not after the sleeping tool, and nothing of its run is judged.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!extractor.isRunning());
    QVERIFY(!judged);
    QVERIFY(events.isEmpty());
    QTRY_VERIFY(childProcesses().isEmpty());
}

QTEST_GUILESS_MAIN(TestTaskTree)
#include "tst_task_tree.moc"
