#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The file --report writes: checked before any work, written whole at the end (a hidden file
// beside it, then renamed). It never goes over the source, the output or the cut list, nor
// over any existing file but an earlier report of ours (a regular file holding a report's JSON),
// which it replaces.
class ReportFile
{
    Q_DECLARE_TR_FUNCTIONS(ReportFile)

public:
    // Empty when path can take the report; else the refusal. guarded: the job's own files as
    // "what\npath" (e.g. "the source\n/a/b.mkv"); the output need not exist yet.
    QString check(const QString &path, const QStringList &guarded);
    // Empty when written; else why not (then nothing was written).
    QString write(const QByteArray &json) const;

    // True when bytes are a report Clipwright wrote.
    static bool isReport(const QByteArray &bytes);

private:
    QString m_path; // absolute
};
