#pragma once

#include "common/message.h"
#include "job/cut_job_settings.h"
#include "job/job_folder.h"
#include "job/stage_result.h"

#include <QList>
#include <QObject>

#include <memory>

class AnalyseStage;
class DeliverStage;
class ExtractStage;
class JobServices;
class PlanStage;
class QTimer;
class VerifyStage;
class MessageSink;
class TaskTree;
struct CutPlan;
struct VerifyReport;

// One cut of one source, from the analysis to the delivered output, without any widget: the
// window and the command line both start one and observe it. The stages run in a fixed order,
// the audio and subtitles beside the video's pieces, and the first failure stops the rest; every path ends
// with the job's folder removed (unless the intermediate files are to be kept) and no tool left running.
class CutJob : public QObject
{
    Q_OBJECT

public:
    enum class Status
    {
        Pending,
        Running,
        DoneOk,
        DoneWithWarnings,
        Failed,
        Aborted
    };
    Q_ENUM(Status)

    explicit CutJob(const CutJobSettings &settings, QObject *parent = nullptr);
    ~CutJob() override;

    // Returns at once; the job ends with finished().
    void start();
    // Stops the running tool and ends the job as Aborted once it is gone.
    void abort();

    Status status() const { return m_status; }
    bool isRunning() const { return m_status == Status::Running; }
    // Why the job failed; empty otherwise.
    QString reason() const { return m_reason; }
    // The source or the cuts were refused before any work.
    bool inputRefused() const;
    double progress() const { return m_progress; }
    QString currentStage() const;
    // The stage names: the video's stages, then the audio's and the subtitles', which run beside them.
    QStringList stageNames() const;
    // The stage whose failure ended the job; empty otherwise.
    QString failedStage() const { return m_failedStage; }
    // The job's own folder while it exists.
    QString folder() const { return m_folder.path(); }

    const SourceInfo &source() const;
    const CutPlan &plan() const;
    // The output's check, once it has run to its end; nullptr before or without one.
    const VerifyReport *report() const;
    MessageSink &messages();

signals:
    void message(const Message &message);
    void stageStarted(const QString &stage);
    // Fraction of the whole job, weighted by each stage's work; it only grows, and reaches 1 at
    // the end of a job that succeeded.
    void progressChanged(double fraction, const QString &stage);
    void finished(CutJob::Status status);

private:
    void sequenceFinished(const StageResult &result);
    void cleanUp();
    // Stops the job once the source is no longer the file it started with.
    void watchSource();

    // Destroyed after the stages, which refer to it.
    std::unique_ptr<JobServices> m_job;
    std::unique_ptr<TaskTree> m_tree;
    // The stages whose results the job shows; the tree owns them.
    AnalyseStage *m_analyse = nullptr;
    PlanStage *m_plan = nullptr;
    ExtractStage *m_extract = nullptr;
    VerifyStage *m_verify = nullptr;
    DeliverStage *m_deliver = nullptr;
    bool m_folderRefused = false; // the job's folder could not be made
    QStringList m_stageNames;
    QString m_failedStage;
    JobFolder m_folder;
    Status m_status = Status::Pending;
    QString m_reason;
    double m_progress = 0.0;
    bool m_abortRequested = false;
    QTimer *m_sourceWatch;
    QString m_sourceChange; // why the running stage was stopped: the source changed under it
};
