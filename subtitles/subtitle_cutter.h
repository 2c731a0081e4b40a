#pragma once

#include "common/message.h"
#include "common/time_range.h"

#include <QObject>
#include <QString>
#include <QStringList>

class AssCutter;
class SrtCutter;

// Cuts a job's extracted subtitle files to its time cut list, picking the cutter by
// file ending; reports like a tool runner but works inside the call.
class SubtitleCutter : public QObject
{
    Q_OBJECT

public:
    explicit SubtitleCutter(QObject *parent = nullptr);

    // elements: subtitle file paths; cutList: the kept time ranges.
    // Ends before it returns: finished(0), or finished(-1) with failure() when a text subtitle could
    // not be cut (its track would otherwise be lost).
    void cutSubtitles(const QStringList &elements, const TimeRanges &cutList, const QString &tempFolder);
    QStringList cutFiles() const { return m_cutFiles; }
    // Why the last call failed, naming the file; empty after success.
    QString failure() const { return m_failure; }
    // The least time (seconds) a cut cue must keep, e.g. one video frame: a cue that keeps less
    // goes. 0 keeps every cue that overlaps kept time.
    void setMinimumDuration(double seconds);
    // Per cut file: the cues that went for keeping less than the minimum duration.
    QList<int> shortCues() const { return m_shortCues; }

signals:
    void sendInfos(QString infos);
    // What the format cutters report, with its level.
    void message(const Message &message);
    void finished(int state);

private:
    static QString outputNameOf(const QString &element);

    QStringList m_cutFiles;
    QList<int> m_shortCues;
    QString m_failure;
    QString m_tempFolder;
    AssCutter *m_assCutter = nullptr;
    SrtCutter *m_srtCutter = nullptr;
};
