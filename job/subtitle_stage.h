#pragma once

#include "common/subtitle_track.h"
#include "job/job_stage.h"

class MkvChapterExtractor;
class MkvSubtitleExtractor;
class ToolRunner;
class SubtitleCutter;

// Extracts the chapters and the text subtitle tracks and cuts them to the kept times. Image
// subtitles (PGS, VobSub) and unknown formats cannot be cut by time and are left out with a line.
class SubtitleStage : public JobStage
{
    Q_OBJECT

public:
    SubtitleStage(JobContext &context, QObject *parent = nullptr);

    void start() override;
    void abort() override;
    double work() const override { return 0.5; }

    // A track this stage cuts by time: SRT, ASS or SSA.
    static bool isTextTrack(const SubtitleTrack &track);

private:
    void chaptersExtracted(int state);
    void startSubtitles();
    void extracted(int state);
    void cut(int state);

    MkvSubtitleExtractor *m_extractor;
    SubtitleCutter *m_cutter;
    MkvChapterExtractor *m_chapterExtractor;
    ToolRunner *m_running = nullptr;
};
