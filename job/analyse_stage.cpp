#include "job/analyse_stage.h"

#include "common/helpers.h"
#include "job/job_services.h"
#include "job/mp4_output_tracks.h"
#include "job/source_analysis.h"
#include "job/task_tree.h"

namespace {

// The analysis of the source as one task: it ends with the analysis, or at once with the
// window's analysis. It fills in source, and refused when the source cannot be cut.
class AnalysisTask : public Task
{
public:
    AnalysisTask(SourceAnalysis *analysis, const JobServices &job, SourceInfo &source, bool &refused,
                 QObject *parent = nullptr)
        : Task(parent), m_analysis(analysis), m_job(job), m_source(source), m_refused(refused)
    {
        connect(analysis, &SourceAnalysis::finished, this, &AnalysisTask::analysed);
    }

protected:
    void run() override
    {
        m_analysing = false;
        if (m_job.settings.analysed) {
            m_source = *m_job.settings.analysed;
            finish(StageResult::ok());
            return;
        }
        m_analysing = true;
        m_analysis->start(m_job.settings.source, m_job.folder);
    }

    void stop() override
    {
        if (m_analysing)
            m_analysis->abort();
        else
            finish(StageResult::aborted());
    }

private:
    void analysed(const StageResult &result)
    {
        if (!m_analysing)
            return;
        m_analysing = false;
        if (!result.succeeded()) {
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
    if (!chosen.isEmpty() && chosen != QLatin1String("auto"))
        return scanOrderFromText(chosen);
    // MBAFF streams are cut as top field first.
    if (analysed == QLatin1String("MBAFF"))
        return ScanOrder::TopFieldFirst;
    return scanOrderFromText(analysed);
}

} // namespace

AnalyseStage::AnalyseStage(JobServices &job, QObject *parent)
    : JobStage(QStringLiteral("analyse"), job, parent), m_analyser(new SourceAnalysis(job.sink, this))
{
}

double AnalyseStage::work() const
{
    // Before the analysis nothing is known of the others; this makes it about a twentieth.
    return m_job.settings.analysed ? 0.5 : 5.0;
}

void AnalyseStage::run()
{
    m_analysis = Analysis();
    m_refused = false;
    // The analysis, then what the job cannot cut right is refused.
    auto *steps = new TaskGroup(TaskGroup::Mode::Sequential,
                                {new AnalysisTask(m_analyser, m_job, m_analysis.source, m_refused),
                                 new FunctionTask([this] { return check(); })},
                                0);
    runSteps(steps, false);
}

StageResult AnalyseStage::refuse(const QString &reason)
{
    m_refused = true;
    return StageResult::failed(reason);
}

StageResult AnalyseStage::check()
{
    const SourceInfo &source = m_analysis.source;
    if (!source.hasVideo())
        return refuse(tr("%1 has no video track.").arg(source.path));
    const QString refusal = SourceAnalysis::formatRefusal(source);
    if (!refusal.isEmpty()) {
        return refuse(refusal);
    }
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
    m_analysis.interlacedFields = !source.scanType.isEmpty() &&
                                  source.scanType != QLatin1String("progressive") &&
                                  source.scanType != QLatin1String("MBAFF");
    const FrameRanges &cuts = m_job.settings.cuts;
    if (cuts.isEmpty()) {
        return refuse(tr("Resetting since cut-list is empty,.."));
    }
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
