/*
 * Declares the SubRip cutter, which supplies tokenizing, cutting and SRT time formatting on top of
 * the shared cutter base.
 */
#pragma once

#include "subtitles/cutter.h"

// Cuts SubRip (.srt) subtitles.
class SrtCutter : public Cutter
{
    Q_OBJECT

public:
    explicit SrtCutter(QObject *parent = nullptr, bool debug = false);

    QString cutContent(const QString &content, const TimeRanges &cuts) override;
    QList<SubtitleEntry> tokenize(const QString &content) override;

private:
    static QString srtTime(double seconds);
};
