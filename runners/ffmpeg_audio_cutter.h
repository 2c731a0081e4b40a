#pragma once

#include "common/source_info.h"
#include "runners/tool_runner.h"

#include <QList>
#include <QPair>

// Cuts one lossless audio track that mkvmerge cannot split (FLAC, PCM, ...) with ffmpeg: the kept
// time ranges are decoded, joined sample-exactly and encoded again with the track's own codec, so
// no sample changes. The track's start offset before the first kept range stays.
class FfmpegAudioCutter : public ToolRunner
{
    Q_OBJECT

public:
    // A kept range of source time in nanoseconds, [start, end).
    using TimeRangeNs = QPair<qint64, qint64>;

    explicit FfmpegAudioCutter(QObject *parent = nullptr);

    // The ffmpeg encoder options that rebuild the track's codec without loss; empty when the track
    // is not one mkvmerge refuses to split or has no lossless encoder here.
    static QStringList encoderOptions(const AudioTrack &track);

    // Writes output (Matroska audio) holding the track's samples over ranges, ascending.
    void cut(const QString &source, const AudioTrack &track, const QList<TimeRangeNs> &ranges,
             const QString &output);

protected:
    void handleStandardError() override;

public:
    static ToolCall createCall(const QString &source, const AudioTrack &track,
                               const QList<TimeRangeNs> &ranges, const QString &output);
};
