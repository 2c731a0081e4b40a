#pragma once

#include "job/job_stage.h"

#include <QString>

#include <atomic>
#include <thread>

struct CutPlan;

// Writes the finished Matroska cut as MP4, M4V or MOV (by the output's name) into the job's folder,
// by stream copy off the GUI thread; the check and the delivery then take that file.
class Mp4Stage : public JobStage
{
    Q_OBJECT

public:
    Mp4Stage(JobServices &job, const QString &muxedFile, const CutPlan &plan, QObject *parent = nullptr);
    ~Mp4Stage() override;

    void run() override;
    void stop() override;
    double work() const override;

    // The MP4 file, once written.
    const QString &writtenFile() const { return m_file; }

private:
    void written(int result, const QString &error, const QStringList &warnings, const QString &sampleEntry);

    const QString &m_muxedFile;
    const CutPlan &m_plan;
    QString m_file;
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
};
