#pragma once

#include "runners/mkv_extract_runner.h"

// Extracts the video track (track 0) of a video-only piece into a raw ".264" stream.
class MkvVideoExtractor : public MkvExtractRunner
{
    Q_OBJECT

public:
    explicit MkvVideoExtractor(QObject *parent = nullptr);

    // trackId and extension are accepted for the caller's convenience: a piece written by the
    // split holds only the video, as track 0, and the output is always "<name>.264".
    void extract(QString source, QString trackId, QString extension, QString tempFolder);
    ToolCall createCall(const QString &source, const QString &trackId, const QString &extension,
                        const QString &tempFolder) const;
    // The raw stream that extract() writes for source.
    static QString outputPath(const QString &source, const QString &tempFolder);
};
