#include "job/cut_job.h"

#include "common/message_sink.h"
#include "job/analyse_stage.h"
#include "job/audio_stage.h"
#include "job/clean_up_stage.h"
#include "job/deliver_stage.h"
#include "job/encode_stage.h"
#include "job/extract_stage.h"
#include "job/job_context.h"
#include "job/job_room.h"
#include "job/mux_stage.h"
#include "job/plan_stage.h"
#include "job/split_stage.h"
#include "job/subtitle_stage.h"
#include "job/task_tree.h"
#include "job/verify_stage.h"
#include "verify/verify.h"

#include <QProcess>
#include <QThread>
#include <QTimer>

namespace {

// The names of the stages inside task, in the order they are declared.
QStringList stageNamesOf(const Task *task)
{
    if (const auto *group = qobject_cast<const TaskGroup *>(task)) {
        QStringList names;
        for (const Task *inner : group->tasks())
            names << stageNamesOf(inner);
        return names;
    }
    return task->name().isEmpty() ? QStringList() : QStringList{task->name()};
}

} // namespace

CutJob::CutJob(const CutJobSettings &settings, QObject *parent)
    : QObject(parent), m_context(std::make_unique<JobContext>(settings)), m_sourceWatch(new QTimer(this))
{
    JobContext &context = *m_context;
    connect(&context.sink, &MessageSink::posted, this, &CutJob::message);
    using Mode = TaskGroup::Mode;
    // The order of the job, in one place. The audio and the subtitles need nothing of the video's
    // pieces: they are cut while the video is split, extracted and encoded, mostly while
    // single-threaded tools leave a processor idle.
    auto *stages = new TaskGroup(
        Mode::Sequential,
        {new AnalyseStage(context), new PlanStage(context),
         new TaskGroup(
             Mode::Parallel,
             {new TaskGroup(Mode::Sequential,
                            {new SplitStage(context), new ExtractStage(context), new EncodeStage(context)}),
              new TaskGroup(Mode::Sequential, {new AudioStage(context), new SubtitleStage(context)})}),
         new MuxStage(context), new VerifyStage(context), new DeliverStage(context),
         new CleanUpStage(context, [this] { cleanUp(); })});
    m_stageNames = stageNamesOf(stages);
    // The tree owns the stages and goes before the context they refer to.
    m_tree = std::make_unique<TaskTree>(stages);
    connect(m_tree.get(), &TaskTree::stageStarted, this, &CutJob::stageStarted);
    connect(m_tree.get(), &TaskTree::progress, this, [this](double fraction, const QString &stage) {
        m_progress = fraction;
        emit progressChanged(fraction, stage);
    });
    connect(m_tree.get(), &TaskTree::finished, this, &CutJob::sequenceFinished);
    // Each stage, and the delivery, starts only with the source the job started with; in between
    // a look every second stops the running stage.
    m_tree->setGate([&context] { return context.sourceChange(); });
    m_sourceWatch->setInterval(1000);
    connect(m_sourceWatch, &QTimer::timeout, this, &CutJob::watchSource);
}

CutJob::~CutJob()
{
    m_context->waitForCopies();
    if (m_status == Status::Running) {
        // A job ended in its course (out of memory): its tools go first, so that none writes into the
        // folder while it is removed.
        for (QProcess *process : m_tree->findChildren<QProcess *>()) {
            if (process->state() == QProcess::NotRunning)
                continue;
            // Its end must not start the stage's next tool.
            process->disconnect();
            process->kill();
            process->waitForFinished(5000);
        }
    } else if (!m_folder.exists()) {
        return;
    }
    if (m_context->settings.keepIntermediate) {
        m_folder.release();
        return;
    }
    // Near the end of memory even listing the folder can fail: what the check holds goes first, and
    // the removal is tried a few times while the memory of the ended work is given back.
    m_context->pieceChecker.reset();
    for (int attempt = 0; attempt < 5 && !m_folder.remove(); ++attempt)
        QThread::msleep(100);
}

bool CutJob::inputRefused() const
{
    return m_context->refused;
}

QString CutJob::currentStage() const
{
    return m_tree->currentStage();
}

QStringList CutJob::stageNames() const
{
    return m_stageNames;
}

const SourceInfo &CutJob::source() const
{
    return m_context->source();
}

const VerifyReport *CutJob::report() const
{
    return m_context->verified ? &m_context->report : nullptr;
}

const CutPlan &CutJob::plan() const
{
    return m_context->plan;
}

MessageSink &CutJob::messages()
{
    return m_context->sink;
}

void CutJob::start()
{
    if (m_status != Status::Pending)
        return;
    m_status = Status::Running;
    // Taken first, before anything reads the source; a source that cannot be read now is left to
    // the analysis to report.
    m_context->sourceIdentity = SourceIdentity::of(m_context->settings.source);
    for (const QString &leftover : JobFolder::removeLeftovers(m_context->settings.tempFolder))
        m_context->sink.information(
            tr("removed the folder of a job that ended without cleaning up: %1").arg(leftover));
    QString error;
    if (!m_folder.create(m_context->settings.tempFolder, &error)) {
        m_context->refused = true;
        QTimer::singleShot(0, this, [this, error] { sequenceFinished(StageResult::failed(error)); });
        return;
    }
    m_context->folder = m_folder.path();
    m_context->sink.information(tr("job folder: %1").arg(m_folder.path()));
    QTimer::singleShot(0, this, [this] {
        if (m_abortRequested) {
            sequenceFinished(StageResult::aborted());
            return;
        }
        // The source is indexed for the output's check while it is analysed.
        m_context->startCheckingAhead();
        m_sourceWatch->start();
        m_tree->start();
    });
}

void CutJob::abort()
{
    if (m_status == Status::Pending) {
        m_status = Status::Aborted;
        QTimer::singleShot(0, this, [this] { emit finished(m_status); });
        return;
    }
    if (m_status != Status::Running)
        return;
    if (!m_tree->isRunning()) {
        // The first stage is queued, or the sequence ended and its end is being handled.
        m_abortRequested = true;
        return;
    }
    m_context->sink.information(tr("Aborting the job,.."));
    m_tree->abort();
}

void CutJob::watchSource()
{
    if (!m_tree->isRunning() || !m_sourceChange.isEmpty())
        return;
    m_sourceChange = m_context->sourceChange();
    if (!m_sourceChange.isEmpty())
        m_tree->abort();
}

void CutJob::cleanUp()
{
    m_context->waitForCopies();
    if (!m_folder.exists())
        return;
    if (m_context->settings.keepIntermediate) {
        m_folder.release();
        m_context->sink.information(tr("The intermediate files are kept in %1").arg(m_folder.path()));
        return;
    }
    m_context->sink.information(QLatin1Char(' ') +
                                tr("deleting the intermediate files in %1,...").arg(m_folder.path()));
    if (!m_folder.remove())
        m_context->sink.warning(tr("Couldn't delete %1!").arg(m_folder.path()));
}

void CutJob::sequenceFinished(const StageResult &result)
{
    if (m_status != Status::Running)
        return;
    m_sourceWatch->stop();
    if (result.status == StageResult::Status::Aborted && !m_sourceChange.isEmpty()) {
        sequenceFinished(StageResult{StageResult::Status::Failed, m_sourceChange, result.stage});
        return;
    }
    // What is still being checked ahead is of no use now.
    if (m_context->pieceChecker && !result.succeeded())
        m_context->pieceChecker->abort();
    switch (result.status) {
    case StageResult::Status::Ok:
        m_status = Status::DoneOk;
        break;
    case StageResult::Status::Warnings:
        m_status = Status::DoneWithWarnings;
        break;
    case StageResult::Status::Failed:
        m_status = Status::Failed;
        m_reason = result.reason;
        // Before the job's folder goes and frees what filled the disk.
        if (const QString full = fullFolder(*m_context); !full.isEmpty() && !m_reason.contains(full))
            m_reason = full + QLatin1String(": ") + m_reason;
        m_failedStage = result.stage;
        m_context->sink.error(result.reason);
        cleanUp();
        break;
    case StageResult::Status::Aborted:
        if (m_context->delivered) {
            // The output is in place: the job is done, and says so rather than leave a file it calls aborted.
            m_status = Status::DoneOk;
            m_context->sink.information(tr("The output was in place before the abort; the job is finished."));
            cleanUp();
            break;
        }
        m_status = Status::Aborted;
        m_reason = tr("The job was aborted.");
        m_context->sink.information(m_reason);
        cleanUp();
        break;
    }
    if (m_status == Status::DoneOk && !m_context->sink.warnings().isEmpty())
        m_status = Status::DoneWithWarnings;
    emit finished(m_status);
}
