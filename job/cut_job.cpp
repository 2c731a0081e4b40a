#include "job/cut_job.h"

#include "common/message_sink.h"
#include "cutting/cut_plan.h"
#include "ffmpeg/mp4_track_check.h"
#include "job/analyse_stage.h"
#include "job/audio_stage.h"
#include "job/clean_up_stage.h"
#include "job/deliver_stage.h"
#include "job/encode_stage.h"
#include "job/extract_stage.h"
#include "job/job_room.h"
#include "job/job_services.h"
#include "job/mp4_stage.h"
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
    : QObject(parent), m_job(std::make_unique<JobServices>(settings)), m_sourceWatch(new QTimer(this))
{
    JobServices &job = *m_job;
    connect(&job.sink, &MessageSink::posted, this, &CutJob::message);
    // The order of the job, in one place: each stage gets what it reads of the stages before it, as
    // const, and keeps what it makes. The audio and the subtitles need nothing of the video's
    // pieces: they are cut while the video is split, extracted and encoded, mostly while
    // single-threaded tools leave a processor idle.
    m_analyse = new AnalyseStage(job);
    const Analysis &analysis = m_analyse->analysis();
    m_plan = new PlanStage(job, analysis);
    const CutPlan &plan = m_plan->plan();
    auto *split = new SplitStage(job, analysis, plan);
    m_extract = new ExtractStage(job, analysis, plan, split->pieces());
    const Extraction &extraction = m_extract->extraction();
    auto *encode = new EncodeStage(job, analysis, plan, split->pieces(), extraction);
    auto *audio = new AudioStage(job, analysis, plan);
    auto *subtitles = new SubtitleStage(job, analysis, plan);
    auto *mux =
        new MuxStage(job, {analysis, plan, extraction, encode->pieces(), audio->cut(), subtitles->cut()});
    // An MP4-family output is written from the finished cut; the check and the delivery take it.
    Mp4Stage *mp4 = nullptr;
    if (mp4FlavourOf(settings.output))
        mp4 = new Mp4Stage(job, mux->muxedFile(), plan);
    const QString &finished = mp4 ? mp4->writtenFile() : mux->muxedFile();
    m_verify = new VerifyStage(
        job, {plan,
              extraction,
              finished,
              {&analysis.droppedTracks, &audio->cut().droppedTracks, &subtitles->cut().droppedTracks}});
    m_deliver = new DeliverStage(job, finished);
    using Mode = TaskGroup::Mode;
    QList<Task *> order{
        m_analyse, m_plan,
        new TaskGroup(Mode::Parallel, {new TaskGroup(Mode::Sequential, {split, m_extract, encode}),
                                       new TaskGroup(Mode::Sequential, {audio, subtitles})}),
        mux};
    if (mp4)
        order << mp4;
    order << m_verify << m_deliver << new CleanUpStage(job, [this] { cleanUp(); });
    auto *stages = new TaskGroup(Mode::Sequential, order);
    m_stageNames = stageNamesOf(stages);
    // The tree owns the stages and goes before the services they refer to.
    m_tree = std::make_unique<TaskTree>(stages);
    connect(m_tree.get(), &TaskTree::stageStarted, this, &CutJob::stageStarted);
    connect(m_tree.get(), &TaskTree::progress, this, [this](double fraction, const QString &stage) {
        m_progress = fraction;
        emit progressChanged(fraction, stage);
    });
    connect(m_tree.get(), &TaskTree::finished, this, &CutJob::sequenceFinished);
    // Each stage, and the delivery, starts only with the source the job started with; in between
    // a look every second stops the running stage.
    m_tree->setGate([&job] { return job.sourceChange(); });
    m_sourceWatch->setInterval(1000);
    connect(m_sourceWatch, &QTimer::timeout, this, &CutJob::watchSource);
}

CutJob::~CutJob()
{
    m_extract->waitForCopies();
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
    if (m_job->settings.keepIntermediate) {
        m_folder.release();
        return;
    }
    // Near the end of memory even listing the folder can fail: what the check holds goes first, and
    // the removal is tried a few times while the memory of the ended work is given back.
    m_job->pieceChecker.reset();
    for (int attempt = 0; attempt < 5 && !m_folder.remove(); ++attempt)
        QThread::msleep(100);
}

bool CutJob::inputRefused() const
{
    return m_folderRefused || m_analyse->refused() || m_plan->refused();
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
    return m_analyse->analysis().source;
}

const VerifyReport *CutJob::report() const
{
    const Check &check = m_verify->check();
    return check.verified ? &check.report : nullptr;
}

const CutPlan &CutJob::plan() const
{
    return m_plan->plan();
}

MessageSink &CutJob::messages()
{
    return m_job->sink;
}

void CutJob::start()
{
    if (m_status != Status::Pending)
        return;
    m_status = Status::Running;
    // Taken first, before anything reads the source; a source that cannot be read now is left to
    // the analysis to report.
    m_job->sourceIdentity = SourceIdentity::of(m_job->settings.source);
    for (const QString &leftover : JobFolder::removeLeftovers(m_job->settings.tempFolder))
        m_job->sink.information(
            tr("removed the folder of a job that ended without cleaning up: %1").arg(leftover));
    QString error;
    if (!m_folder.create(m_job->settings.tempFolder, &error)) {
        m_folderRefused = true;
        QTimer::singleShot(0, this, [this, error] { sequenceFinished(StageResult::failed(error)); });
        return;
    }
    m_job->folder = m_folder.path();
    m_job->sink.information(tr("job folder: %1").arg(m_folder.path()));
    QTimer::singleShot(0, this, [this] {
        if (m_abortRequested) {
            sequenceFinished(StageResult::aborted());
            return;
        }
        // The source is indexed for the output's check while it is analysed.
        m_job->startCheckingAhead();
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
    m_job->sink.information(tr("Aborting the job,.."));
    m_tree->abort();
}

void CutJob::watchSource()
{
    if (!m_tree->isRunning() || !m_sourceChange.isEmpty())
        return;
    m_sourceChange = m_job->sourceChange();
    if (!m_sourceChange.isEmpty())
        m_tree->abort();
}

void CutJob::cleanUp()
{
    m_extract->waitForCopies();
    if (!m_folder.exists())
        return;
    if (m_job->settings.keepIntermediate) {
        m_folder.release();
        m_job->sink.information(tr("The intermediate files are kept in %1").arg(m_folder.path()));
        return;
    }
    m_job->sink.information(QLatin1Char(' ') +
                            tr("deleting the intermediate files in %1,...").arg(m_folder.path()));
    if (!m_folder.remove())
        m_job->sink.warning(tr("Couldn't delete %1!").arg(m_folder.path()));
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
    if (m_job->pieceChecker && !result.succeeded())
        m_job->pieceChecker->abort();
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
        if (const QString full = fullFolder(*m_job); !full.isEmpty() && !m_reason.contains(full))
            m_reason = full + QLatin1String(": ") + m_reason;
        m_failedStage = result.stage;
        m_job->sink.error(result.reason);
        cleanUp();
        break;
    case StageResult::Status::Aborted:
        if (m_deliver->delivered()) {
            // The output is in place: the job is done, and says so rather than leave a file it calls aborted.
            m_status = Status::DoneOk;
            m_job->sink.information(tr("The output was in place before the abort; the job is finished."));
            cleanUp();
            break;
        }
        m_status = Status::Aborted;
        m_reason = tr("The job was aborted.");
        m_job->sink.information(m_reason);
        cleanUp();
        break;
    }
    if (m_status == Status::DoneOk && !m_job->sink.warnings().isEmpty())
        m_status = Status::DoneWithWarnings;
    emit finished(m_status);
}
