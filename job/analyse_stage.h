#pragma once

#include "common/container_recogniser.h"
#include "common/scan_order.h"
#include "common/source_info.h"
#include "ffmpeg/source_index.h"
#include "job/dropped_track.h"
#include "job/job_stage.h"

#include <QList>

class MkvWorkingCopy;
class SourceAnalysis;
class Task;
class TaskGroup;

// What the analysis found: the source, fixed from here on, and how the job cuts it.
struct Analysis
{
    SourceInfo source;
    QList<DroppedTrack> droppedTracks;            // tracks the job cannot carry, left out as asked
    ScanOrder scanOrder = ScanOrder::Progressive; // the order the re-encoded frames get
    bool interlacedFields = false; // interlaced in the container's sense: fields, not MBAFF frames
};

// Finds out what the source holds (unless the window analysed it already) and refuses what the
// job cannot cut right before any work: a container other than Matroska, WebM, MP4 or MOV (told by
// content), a video that is not H.264 in a form the edges can be encoded in, or cuts outside the
// video. An MP4 or MOV is first copied losslessly into Matroska in the job's folder (the job's
// input from then on) and refused when the copy does not keep its frames and their times.
class AnalyseStage : public JobStage
{
    Q_OBJECT

public:
    AnalyseStage(JobServices &job, QObject *parent = nullptr);

    void run() override;
    double work() const override;

    const Analysis &analysis() const { return m_analysis; }
    // The source or the cuts were refused before any work.
    bool refused() const { return m_refused; }

private:
    StageResult check();
    // Why the working copy cannot stand for the source, or empty when it keeps its frames and times.
    QString workingCopyRefusal() const;
    // Reads the frame times of an MP4/MOV source, refusing what its working copy cannot keep.
    StageResult indexOriginal();
    // Refuses (or, when asked, warns of) the tracks of the source that its working copy lacks.
    StageResult checkCopiedTracks();
    StageResult refuse(const QString &reason);
    Task *copyStep();

    SourceAnalysis *m_analyser;
    MkvWorkingCopy *m_copier;
    ContainerRecognition m_container;
    QList<qint64> m_originalTimesNs; // display order
    std::vector<IndexedStream> m_originalStreams;
    Analysis m_analysis;
    bool m_refused = false;
};
