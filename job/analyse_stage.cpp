/*
 * Decides whether a job's source can be cut and gathers what later steps need. run recognises the
 * container from the file's content and refuses anything but Matroska, WebM and MP4/MOV. An
 * MP4/MOV source is first indexed by indexOriginal and then copied into a Matroska working copy,
 * which the analysis then reads. AnalysisTask fills m_analysis.source, and check compares the copy
 * with the original, tests tracks, key frames and frame rate, sets the scan order and validates
 * the cut list.
 */
#include "job/analyse_stage.h"

#include "common/helpers.h"
#include "ffmpeg/source_index.h"
#include "job/job_services.h"
#include "job/mp4_output_tracks.h"
#include "job/source_analysis.h"
#include "job/task_tree.h"
#include "runners/mkv_working_copy.h"

#include <algorithm>

namespace {

// The analysis of the source as one task: it ends with the analysis, or at once with the
// window's analysis. It fills in source, and refused when the source cannot be cut.
class AnalysisTask : public Task
{
public:
    // The references point into the stage's m_analysis and m_refused, so the stage must outlive
    // the task; the analysis's finished signal goes to analysed.
    AnalysisTask(SourceAnalysis *analysis, const JobServices &job, SourceInfo &source, bool &refused,
                 QObject *parent = nullptr)
        : Task(parent), m_analysis(analysis), m_job(job), m_source(source), m_refused(refused)
    {
        connect(analysis, &SourceAnalysis::finished, this, &AnalysisTask::analysed);
    }

protected:
    void run() override
    {
        // m_analysing tells stop and analysed whether this task started an analysis. It is reset
        // first so that it stays false when the window's result is reused.
        m_analysing = false;
        // The window's analysis is of the source, not of a working copy.
        if (m_job.settings.analysed && m_job.workingCopy.isEmpty()) {
            m_source = *m_job.settings.analysed;
            finish(StageResult::ok());
            return;
        }
        m_analysing = true;
        m_analysis->start(m_job.input(), m_job.folder);
    }

    void stop() override
    {
        // While an analysis runs, stop only aborts it and does not finish the task itself; with
        // nothing running, the task finishes as aborted at once.
        if (m_analysing)
            m_analysis->abort();
        else
            finish(StageResult::aborted());
    }

private:
    void analysed(const StageResult &result)
    {
        // finished signals from an analysis this task did not start, or from one it has already
        // handled, are ignored.
        if (!m_analysing)
            return;
        m_analysing = false;
        if (!result.succeeded()) {
            // On failure, the analysis's sourceRefused alone sets the refused flag, and the result
            // is passed on unchanged.
            m_refused = m_analysis->sourceRefused();
            finish(result);
            return;
        }
        m_source = m_analysis->info();
        finish(StageResult::ok());
    }

    SourceAnalysis *m_analysis;
    const JobServices &m_job;
    SourceInfo &m_source;
    bool &m_refused;
    bool m_analysing = false;
};

// The scan order the re-encoded frames get: the one chosen, else the analysed one.
ScanOrder scanOrderOf(const QString &chosen, const QString &analysed)
{
    // A chosen order other than "auto" wins; otherwise the analysed text decides. For example,
    // chosen "auto" with analysed "MBAFF" gives TopFieldFirst.
    if (!chosen.isEmpty() && chosen != QLatin1String("auto"))
        return scanOrderFromText(chosen);
    // MBAFF streams are cut as top field first.
    if (analysed == QLatin1String("MBAFF"))
        return ScanOrder::TopFieldFirst;
    return scanOrderFromText(analysed);
}

} // namespace

AnalyseStage::AnalyseStage(JobServices &job, QObject *parent)
    : JobStage(QStringLiteral("analyse"), job, parent), m_analyser(new SourceAnalysis(job.sink, this)),
      m_copier(new MkvWorkingCopy(this))
{
    follow(m_copier);
}

double AnalyseStage::work() const
{
    // Before the analysis nothing is known of the others; this makes it about a twentieth.
    return m_job.settings.analysed ? 0.5 : 5.0;
}

void AnalyseStage::run()
{
    // State from an earlier run is cleared, including the working copy path, so AnalysisTask may
    // reuse the window's analysis and check skips the copy comparison unless this run makes a
    // copy.
    m_analysis = Analysis();
    m_refused = false;
    m_job.workingCopy.clear();
    // The container by content, whatever the name says: a few KiB read before any work.
    const QString &source = m_job.settings.source;
    m_container = ContainerRecogniser::recogniseFile(source);
    const bool matroska =
        m_container.kind == ContainerKind::Matroska || m_container.kind == ContainerKind::WebM;
    const bool copied = m_container.kind == ContainerKind::IsoMedia;
    if (!matroska && !copied) {
        const QString reason =
            m_container.kind == ContainerKind::MpegTs || m_container.kind == ContainerKind::M2ts
                ? tr("The source %1 is %2, which cannot be cut yet.").arg(source, m_container.description)
                : tr("The source %1 is %2; only Matroska, WebM, MP4 and MOV files can be cut.")
                      .arg(source, m_container.description);
        // The refusal runs as a one-task group, so it takes the same runSteps path as the other
        // steps and sets m_refused when it executes.
        runSteps(new TaskGroup(TaskGroup::Mode::Sequential,
                               {new FunctionTask([this, reason] { return refuse(reason); })}),
                 false);
        return;
    }
    // The analysis (of the working copy, when one is made), then what the job cannot cut right is refused.
    QList<Task *> steps;
    // The original is indexed before the copy is made, because check later compares the copy with
    // m_originalTimesNs and m_originalStreams.
    if (copied)
        steps << new FunctionTask([this] { return indexOriginal(); }) << copyStep();
    steps << new AnalysisTask(m_analyser, m_job, m_analysis.source, m_refused)
          << new FunctionTask([this] { return check(); });
    runSteps(new TaskGroup(TaskGroup::Mode::Sequential, steps, 0), copied);
}

Task *AnalyseStage::copyStep()
{
    return new ToolTask(
        m_copier,
        [this](ToolRunner &) -> std::optional<StageResult> {
            information(
                tr("The source is %1: copying it into Matroska for the cut,..").arg(m_container.description));
            // The path is set before the copy starts, so the analysis step and check see a
            // non-empty workingCopy and work on the copy.
            m_job.workingCopy = m_job.pathInFolder(QStringLiteral("source.mkv"));
            m_copier->copy(m_job.settings.source, m_job.workingCopy);
            return std::nullopt;
        },
        [this](int state) {
            if (state < 0)
                return failure(*m_copier, tr("The working copy of the source failed."));
            return StageResult::ok();
        },
        1.0);
}

StageResult AnalyseStage::indexOriginal()
{
    // Measured, not assumed: the source's own frames as its container places them (from the movie box,
    // its samples unread), judged before the copy and compared with the copy's after its analysis.
    const QString &path = m_job.settings.source;
    SourceIndex index;
    if (index.build(path) != SourceIndex::Status::Done)
        return refuse(tr("The source %1 cannot be read: %2").arg(path, index.error()));
    // Matroska's copy would show the picture unturned.
    if (const double rotation = index.rotation(); qAbs(rotation) >= 0.5) {
        return refuse(
            tr("The video of %1 is shown rotated (its display matrix turns it by %2 degrees), which "
               "the cut cannot carry yet.")
                .arg(path)
                .arg(rotation, 0, 'g', 4));
    }
    const std::vector<IndexedFrame> &frames = index.frames();
    // mkvmerge drops the pictures an edit list leaves out, and with them what the next ones refer to.
    if (std::any_of(frames.cbegin(), frames.cend(),
                    [](const IndexedFrame &frame) { return frame.flags & IndexedFrame::Discard; })) {
        return refuse(tr("The source %1 has an edit list that leaves out pictures at its start; such a file "
                         "cannot be cut yet.")
                          .arg(path));
    }
    m_originalStreams = index.streams();
    const Rational base = index.timeBase();
    m_originalTimesNs.clear();
    m_originalTimesNs.reserve(int(frames.size()));
    // Times are collected in display order so they can be compared index by index with the copy's
    // frameTimesNs. Example: time base 1/90000 and pts 3003 give 3003 × 1e9 / 90000, truncated to
    // 33,366,666 ns.
    for (const qint32 frame : index.displayOrder()) {
        const qint64 pts = frames.at(frame).pts;
        if (pts == IndexedFrame::noTimestamp)
            return refuse(tr("A frame of %1 has no time.").arg(path));
        m_originalTimesNs << qint64(double(pts) * 1e9 * base.num / base.den);
    }
    return StageResult::ok();
}

StageResult AnalyseStage::checkCopiedTracks()
{
    // mkvmerge leaves out, without a word, the streams it cannot read (an MP4's mov_text subtitles):
    // each kind of track must be in the copy as often as in the source.
    const QString &path = m_job.settings.source;
    const QList<QPair<IndexedStream::Kind, QString>> kinds{
        {IndexedStream::Kind::Video, QStringLiteral("video")},
        {IndexedStream::Kind::Audio, QStringLiteral("audio")},
        {IndexedStream::Kind::Subtitles, QStringLiteral("subtitles")}};
    for (const auto &[kind, type] : kinds) {
        QStringList codecs;
        // The codec names of the source's streams of this kind are counted against the copy's
        // tracks whose type text matches.
        for (const IndexedStream &stream : m_originalStreams) {
            if (stream.kind == kind)
                codecs << stream.codec;
        }
        const auto copied = std::count_if(m_analysis.source.tracks.cbegin(), m_analysis.source.tracks.cend(),
                                          [&type](const SourceTrack &track) { return track.type == type; });
        // Only a copy with fewer tracks matters. One mov_text subtitle stream and no subtitles
        // track in the copy gives "1 subtitles tracks (mov_text), of which its Matroska copy keeps
        // 0".
        if (copied >= codecs.size())
            continue;
        const QString what = tr("%1 %2 tracks (%3), of which its Matroska copy keeps %4")
                                 .arg(codecs.size())
                                 .arg(type, codecs.join(QLatin1String(", ")))
                                 .arg(copied);
        // Without --drop-uncuttable, the first kind with fewer tracks refuses the source; with it,
        // each such kind only adds a warning.
        if (!m_job.settings.dropUncuttable) {
            return refuse(tr("The source %1 has %2. Choose to leave out the tracks that cannot be cut "
                             "(--drop-uncuttable) to cut without the others.")
                              .arg(path, what));
        }
        warning(QLatin1Char(' ') + tr("The source has %1; the others are left out, as asked.").arg(what));
    }
    return StageResult::ok();
}

QString AnalyseStage::workingCopyRefusal() const
{
    const QString &path = m_job.settings.source;
    const SourceInfo &copy = m_analysis.source;
    // Both the original's times and the copy's times must number exactly the copy's frame count
    // before any time is compared.
    if (m_originalTimesNs.size() != copy.frameCount || copy.frameTimesNs.size() != copy.frameCount) {
        return tr("The Matroska copy of %1 does not keep its frames (%2 in the source, %3 in the copy); it "
                  "cannot be cut yet.")
            .arg(path)
            .arg(m_originalTimesNs.size())
            .arg(copy.frameCount);
    }
    // The copy may move the whole video (mkvmerge starts the earliest track at 0), never one frame
    // against another: Matroska keeps whole milliseconds.
    const qint64 shift = copy.frameTimesNs.value(0) - m_originalTimesNs.value(0);
    for (int i = 1; i < copy.frameCount; ++i) {
        const qint64 original = m_originalTimesNs.at(i);
        // Each later frame must lie within 1 ms (1,000,000 ns) of its original after the shift.
        // With a shift of 0, 166,833,333 ns in the source and 167,000,000 ns in the copy differ by
        // 166,667 ns and pass.
        if (qAbs(copy.frameTimesNs.at(i) - original - shift) > 1000000)
            return tr("The Matroska copy of %1 does not keep the time of its frame %2 (%3 ms in the source, "
                      "%4 ms in the copy); it cannot be cut yet.")
                .arg(path)
                .arg(i)
                .arg(original / 1e6, 0, 'f', 3)
                .arg(copy.frameTimesNs.at(i) / 1e6, 0, 'f', 3);
    }
    return QString();
}

StageResult AnalyseStage::refuse(const QString &reason)
{
    // Marks the failure as a refusal of the source, unlike the failures that leave m_refused
    // false.
    m_refused = true;
    return StageResult::failed(reason);
}

StageResult AnalyseStage::check()
{
    const SourceInfo &source = m_analysis.source;
    if (!source.hasVideo())
        return refuse(tr("%1 has no video track.").arg(source.path));
    // The comparisons with the original run only when this run made a working copy.
    if (!m_job.workingCopy.isEmpty()) {
        if (const QString refusal = workingCopyRefusal(); !refusal.isEmpty())
            return refuse(refusal);
        if (const StageResult tracks = checkCopiedTracks(); !tracks.succeeded())
            return tracks;
    }
    const QString refusal = SourceAnalysis::formatRefusal(source);
    if (!refusal.isEmpty()) {
        return refuse(refusal);
    }
    // Each track that cannot be carried either refuses the source or, with --drop-uncuttable, is
    // warned about and recorded in droppedTracks.
    for (const auto &uncarried : SourceAnalysis::uncarriedTracks(source)) {
        const QString what = SourceAnalysis::trackText(uncarried.first);
        if (!m_job.settings.dropUncuttable) {
            return refuse(
                tr("The source %1 has %2, which cannot be carried into the cut: %3. Choose to leave out "
                   "the tracks that cannot be cut (--drop-uncuttable) to cut without it.")
                    .arg(source.path, what, uncarried.second));
        }
        warning(QLatin1Char(' ') + tr("%1 is left out, as asked: %2").arg(what, uncarried.second));
        m_analysis.droppedTracks << DroppedTrack{uncarried.first, uncarried.second, true};
    }
    if (const QString mp4 = decideMp4OutputTracks(m_analysis, m_job.settings, m_job.sink); !mp4.isEmpty())
        return refuse(mp4);
    if (source.keyFrames.isEmpty()) {
        return refuse(tr("No keyframes found in %1!").arg(source.path));
    }
    if (source.unusualFrameOrder) {
        return refuse(tr("The video of %1 shows pictures of one key-frame group inside another in a way that "
                         "can't be cut at its key frames.")
                          .arg(source.path));
    }
    if (!source.frameRate.isValid()) {
        return refuse(tr("The video of %1 has no frame rate.").arg(source.path));
    }
    const QString scanOrder = m_job.settings.scanOrder;
    if (!scanOrder.isEmpty() && scanOrder != QLatin1String("auto"))
        information(QLatin1Char(' ') + tr("changed video scan order to: %1").arg(scanOrder));
    m_analysis.scanOrder = scanOrderOf(scanOrder, source.scanType);
    // Any known scan type counts as interlaced fields except progressive and MBAFF, so MBAFF gets
    // a top-field-first order while interlacedFields stays false.
    m_analysis.interlacedFields = !source.scanType.isEmpty() &&
                                  source.scanType != QLatin1String("progressive") &&
                                  source.scanType != QLatin1String("MBAFF");
    const FrameRanges &cuts = m_job.settings.cuts;
    if (cuts.isEmpty()) {
        return refuse(tr("Resetting since cut-list is empty,.."));
    }
    // Cuts must be in ascending order, each starting after the previous cut's end, and the
    // starting value of -1 lets the first cut begin at 0. With 1000 frames, a cut ending at 1000
    // fits and one ending at 1001 does not; a cut starting at 100 right after one ending at 100 is
    // refused.
    int previousEnd = -1;
    for (const FrameRange &cut : cuts) {
        if (cut.start < 0 || cut.isEmpty() || cut.end > source.frameCount || cut.start <= previousEnd) {
            return refuse(tr("The cut %1 does not fit %2, which has %3 frames.")
                              .arg(rangeText(cut.start, cut.end), source.path)
                              .arg(source.frameCount));
        }
        previousEnd = cut.end;
    }
    return StageResult::ok();
}
