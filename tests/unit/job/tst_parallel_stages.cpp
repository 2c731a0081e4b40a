// Lanes of stages side by side: both run at once, the first that fails or is aborted stops the
// other and decides the group's result, the group ends only once every lane has ended.
#include "job/job_context.h"
#include "job/parallel_stages.h"
#include "job/stage_sequence.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// A stage that ends when told to, or at once when aborted; it notes what happened to it.
class HeldStage : public JobStage
{
    Q_OBJECT

public:
    // m_events refers to the caller's list, which must outlive the stage; the three stages of one
    // Group share a single list, so its order is the order of calls across both lanes.
    HeldStage(const QString &name, QStringList &events, JobContext &context, QObject *parent)
        : JobStage(name, context, parent), m_events(events)
    {
    }

    // Starting only marks the stage running and never finishes it, so the stage stays open until
    // the test calls end() or something aborts it. The test alone decides when each lane moves on.
    void start() override
    {
        m_running = true;
        m_events << "start " + name();
    }
    // The abort is logged before JobStage::abort runs, so a test can check which lane was stopped
    // from the events alone.
    void abort() override
    {
        m_events << "abort " + name();
        m_running = false;
        JobStage::abort();
    }
    bool running() const { return m_running; }
    // Progress 1.0 is emitted before finish(), so the group sees this stage fully done before it
    // sees the stage's result.
    void end(const StageResult &result)
    {
        m_running = false;
        m_events << "end " + name();
        emit progressed(1.0);
        finish(result);
    }

private:
    QStringList &m_events;
    bool m_running = false;
};

} // namespace

class TestParallelStages : public QObject
{
    Q_OBJECT

private slots:
    void bothLanesRunAtOnce();
    void firstFailureStopsTheOtherLane_data();
    void firstFailureStopsTheOtherLane();
    void abortEndsEveryLane();

private:
    // The group has a main lane (split, then encode) and a side lane (audio) in one
    // ParallelStages, which is the only stage of a StageSequence. The sequence's signals are
    // recorded into the fields.
    struct Group
    {
        JobContext context{CutJobSettings()};
        QStringList events;
        // context and events are declared before owner, so they are destroyed after it and still
        // exist while owner deletes the stages that refer to them.
        QObject owner;
        HeldStage *video1 = nullptr;
        HeldStage *video2 = nullptr;
        HeldStage *audio = nullptr;
        StageSequence *sequence = nullptr;
        QStringList started;
        QList<double> progress;
        std::optional<StageResult> result;

        Group()
        {
            video1 = new HeldStage("split", events, context, &owner);
            video2 = new HeldStage("encode", events, context, &owner);
            audio = new HeldStage("audio", events, context, &owner);
            // Each inner list is one lane, and its stages run in list order. Here {video1, video2}
            // is the main lane and {audio} is the side lane.
            auto *group = new ParallelStages({{video1, video2}, {audio}}, context, &owner);
            sequence = new StageSequence(&owner);
            sequence->setStages({group});
            QObject::connect(sequence, &StageSequence::stageStarted,
                             [this](const QString &name) { started << name; });
            QObject::connect(sequence, &StageSequence::progress,
                             [this](double fraction) { progress << fraction; });
            QObject::connect(sequence, &StageSequence::finished,
                             [this](const StageResult &ended) { result = ended; });
            // The sequence starts only after every signal is connected, so no early stageStarted
            // or progress is missed.
            sequence->start();
        }
    };
};

void TestParallelStages::bothLanesRunAtOnce()
{
    Group group;
    // QTRY_VERIFY spins the event loop until both lanes are running, so this works even if the
    // stages start later.
    QTRY_VERIFY(group.video1->running() && group.audio->running());
    // With both lanes running, currentStage names the first lane's stage, not audio.
    QCOMPARE(group.sequence->currentStage(), QStringLiteral("split"));
    // The side lane ends first, with warnings; the main lane must still go on to encode.
    group.audio->end(StageResult::withWarnings());
    group.video1->end(StageResult::ok());
    QTRY_VERIFY(group.video2->running());
    QCOMPARE(group.sequence->currentStage(), QStringLiteral("encode"));
    // The group has no result while encode, in the main lane, is still open.
    QVERIFY(!group.result);
    group.video2->end(StageResult::ok());
    QTRY_VERIFY(group.result.has_value());
    // The audio's warnings are the group's; every stage was announced once, each lane in its order.
    QCOMPARE(group.result->status, StageResult::Status::Warnings);
    QCOMPARE(group.started, (QStringList{"split", "audio", "encode"}));
    // The recorded progress must rise strictly at every step and end at exactly 1.0.
    for (int i = 1; i < group.progress.size(); ++i)
        QVERIFY(group.progress.at(i) > group.progress.at(i - 1));
    QCOMPARE(group.progress.last(), 1.0);
}

void TestParallelStages::firstFailureStopsTheOtherLane_data()
{
    QTest::addColumn<bool>("audioFails");
    QTest::newRow("the main lane fails") << false;
    QTest::newRow("the side lane fails") << true;
}

void TestParallelStages::firstFailureStopsTheOtherLane()
{
    QFETCH(bool, audioFails);
    Group group;
    QTRY_VERIFY(group.video1->running() && group.audio->running());
    // The same check runs with either lane failing; other is the lane that is still running.
    HeldStage *failing = audioFails ? group.audio : group.video1;
    HeldStage *other = audioFails ? group.video1 : group.audio;
    failing->end(StageResult::failed("it broke"));
    QTRY_VERIFY(group.result.has_value());
    QCOMPARE(group.result->status, StageResult::Status::Failed);
    QCOMPARE(group.result->reason, QStringLiteral("it broke"));
    QCOMPARE(group.result->stage, failing->name());
    QVERIFY(group.events.contains("abort " + other->name()));
    // Nothing starts after the failure.
    QVERIFY(!group.events.contains("start encode"));
}

void TestParallelStages::abortEndsEveryLane()
{
    Group group;
    QTRY_VERIFY(group.video1->running() && group.audio->running());
    // Aborting the outer sequence while both lanes run must abort both running stages. Encode,
    // waiting in the main lane, must never start.
    group.sequence->abort();
    QTRY_VERIFY(group.result.has_value());
    QCOMPARE(group.result->status, StageResult::Status::Aborted);
    QVERIFY(group.events.contains("abort split"));
    QVERIFY(group.events.contains("abort audio"));
    QVERIFY(!group.events.contains("start encode"));
}

QTEST_GUILESS_MAIN(TestParallelStages)
#include "tst_parallel_stages.moc"
