#pragma once

#include <QMetaType>
#include <QString>

// How a stage (or the whole job) ended, and why when it did not end well.
struct StageResult
{
    enum class Status
    {
        Ok,
        Warnings,
        Failed,
        Aborted
    };

    Status status = Status::Ok;
    QString reason;
    QString stage; // the stage that failed or was aborted

    bool succeeded() const { return status == Status::Ok || status == Status::Warnings; }
    static StageResult ok() { return {}; }
    static StageResult withWarnings() { return {Status::Warnings, QString(), QString()}; }
    static StageResult failed(const QString &reason) { return {Status::Failed, reason, QString()}; }
    static StageResult aborted() { return {Status::Aborted, QString(), QString()}; }
};

Q_DECLARE_METATYPE(StageResult)
