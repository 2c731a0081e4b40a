#pragma once

#include "job/job_stage.h"

#include "common/subtitle_track.h"

class MkvSplitCaller;
class MkvSubtitleExtractor;
class MkvTimeExtractor;
class SubtitleCutter;

// Extracts the text subtitle tracks and cuts them to the kept times; cuts the bitmap tracks (PGS,
// VobSub) by their packets' times with mkvmerge. Other kinds were refused, or left out as asked,
// before any work.
class SubtitleStage : public JobStage
{
    Q_OBJECT

public:
    SubtitleStage(JobContext &context, QObject *parent = nullptr);

    void start() override;
    void abort() override;
    double work() const override { return 0.5; }

private:
    void extracted(int state);
    void cut(int state);
    void startNextBitmap();
    void bitmapSplit(int state);
    void bitmapChecked(int state);

    MkvSubtitleExtractor *m_extractor;
    SubtitleCutter *m_cutter;
    MkvSplitCaller *m_splitter;
    MkvTimeExtractor *m_times;
    QList<SubtitleTrack> m_bitmapTracks;
    int m_nextBitmap = 0;
    int m_plannedPackets = 0;
    QString m_bitmapFile;
    QString m_bitmapTimestamps;
};
