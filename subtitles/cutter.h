#pragma once

#include "common/message.h"
#include "common/time_range.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

// One subtitle cue: start and end in seconds and the text as its format cutter keeps it.
struct SubtitleEntry
{
    double from = -1;
    double to = -1;
    QString text;
};

// Base of the text-subtitle cutters: reading and writing files, time texts and the
// mapping of cues onto the kept time ranges.
class Cutter : public QObject
{
    Q_OBJECT

public:
    Cutter(QObject *parent, bool debug);

    // Cuts input to the kept ranges and writes output; outputFile() is empty when it failed.
    void cut(const QString &input, const QString &output, const TimeRanges &cuts);
    QString outputFile() const { return m_outputFile; }
    // Why the last cut wrote nothing: its last error line.
    QString failure() const { return m_lastError; }
    QStringList supportedExtensions() const { return m_supportedExtensions; }

    // Replaces the entries by the entries mapped onto the output timeline: every entry that overlaps
    // kept time, clipped to it, unless it keeps less than the minimum duration.
    void adjustEntries(QList<SubtitleEntry> &entries, const TimeRanges &cuts) const;
    // The least time (seconds) a cut entry must keep to stay, e.g. one video frame; 0 keeps every
    // entry with kept time.
    void setMinimumDuration(double seconds) { m_minimumDuration = seconds; }
    // Entries the last adjustEntries() dropped for keeping less than the minimum duration.
    int shortEntries() const { return m_shortEntries; }

    virtual QString cutContent(const QString &content, const TimeRanges &cuts) = 0;
    virtual QList<SubtitleEntry> tokenize(const QString &content) = 0;

    static double parseTime(const QString &text);
    static QString formatTime(double seconds);
    static QString readText(const QString &fileName, const QString &codec);
    // False (and reported) when the file could not be written.
    bool saveText(const QString &text, const QString &fileName) const;

signals:
    void close();
    // A trace line (information, debug cutters only) or an error line.
    void message(const Message &message);

protected:
    // Reporting is no change of the cutter's state, so const cutting code may report.
    void trace(const QString &line) const;
    void error(const QString &line) const;

    bool m_debug = false;
    QString m_outputFile;
    QStringList m_supportedExtensions;
    double m_minimumDuration = 0;
    mutable int m_shortEntries = 0;
    mutable QString m_lastError;

private:
    using Range = QPair<double, double>;

    QList<Range> secondsOf(const TimeRanges &cuts) const;
    void failCut(const QString &message);
};
