#pragma once

#include "runners/mkv_extract_runner.h"

// Extracts the time codes of a track into a "timecodes_v2" text file.
class MkvTimeExtractor : public MkvExtractRunner
{
    Q_OBJECT

public:
    explicit MkvTimeExtractor(QObject *parent = nullptr);

    void extract(QString source, QString trackId, QString tempFolder);
    // Builds the call and remembers its output file in m_timecodeFile.
    ToolCall createCall(const QString &source, const QString &trackId, const QString &tempFolder);
    // The time-code file that extract() writes for source: "<name>.txt_timecode".
    static QString outputPath(const QString &source, const QString &tempFolder);
    // The time codes of several tracks in one pass: track ID -> output file.
    void extractTracks(const QString &source, const QList<QPair<int, QString>> &files);

signals:
    void timecodes(QString timecodefile);

protected:
    void succeeded() override;

private:
    QString m_timecodeFile;
};
