#pragma once

#include "common/subtitle_track.h"
#include "runners/mkv_extract_runner.h"

#include <QList>

// Extracts the subtitle tracks of a source with one mkvextract "tracks" call, one file
// per track in the temporary folder, its extension telling the format.
class MkvSubtitleExtractor : public MkvExtractRunner
{
    Q_OBJECT

public:
    explicit MkvSubtitleExtractor(QObject *parent = nullptr);

    // Tracks whose codec has no known file format are skipped with a log line. Without any
    // track to extract, finished(0) follows at once with an empty file list.
    void extract(QString source, QList<SubtitleTrack> tracks, QString tempFolder);
    // The call for the tracks that can be extracted, in the order given.
    ToolCall createCall(const QString &source, const QList<SubtitleTrack> &tracks,
                        const QString &tempFolder) const;

    // Files written by the last run, in track order.
    QStringList subtitleFiles() const { return m_subtitleFiles; }
    // The track of each entry of subtitleFiles(), same order.
    QList<SubtitleTrack> subtitleTracks() const { return m_subtitleTracks; }

    // "srt", "ass", "ssa", "idx" or "pgs" by codec id; empty for codecs not extracted.
    static QString extensionFor(const QString &codecId);
    static QString outputPath(const QString &source, const SubtitleTrack &track, const QString &tempFolder);

protected:
    void succeeded() override;

private:
    QStringList m_subtitleFiles;
    QList<SubtitleTrack> m_subtitleTracks;
    QList<SubtitleTrack> m_pendingTracks;
    QString m_source;
    QString m_tempFolder;
};
