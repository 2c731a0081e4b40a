#pragma once

#include "subtitles/cutter.h"

// Cuts Advanced SubStation Alpha (.ass) and SubStation Alpha (.ssa) subtitles.
class AssCutter : public Cutter
{
public:
    explicit AssCutter(QObject *parent = nullptr, bool debug = false);

    QString cutContent(const QString &content, const TimeRanges &cuts) override;
    QList<SubtitleEntry> tokenize(const QString &content) override;

    // An event time as ASS writes it: hours, minutes, seconds and centiseconds (0:00:01.50).
    static QString assTime(double seconds);
};
