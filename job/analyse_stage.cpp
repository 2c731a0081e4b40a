#include "job/analyse_stage.h"

#include "common/helpers.h"
#include "job/job_context.h"
#include "job/source_analysis.h"
#include "job/task_tree.h"

namespace {

// The analysis of the source as one task: it ends with the analysis, or at once with the
// window's analysis.
class AnalysisTask : public Task
{
public:
    AnalysisTask(SourceAnalysis *analysis, JobContext &context, QObject *parent = nullptr)
        : Task(parent), m_analysis(analysis), m_context(context)
    {
        connect(analysis, &SourceAnalysis::finished, this, &AnalysisTask::analysed);
    }

protected:
    void run() override
    {
        m_analysing = false;
        if (m_context.settings.analysed) {
            m_context.setSource(*m_context.settings.analysed);
            finish(StageResult::ok());
            return;
        }
        m_analysing = true;
        m_analysis->start(m_context.settings.source, m_context.folder);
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
            m_context.refused = m_analysis->sourceRefused();
            finish(result);
            return;
        }
        m_context.setSource(m_analysis->info());
        finish(StageResult::ok());
    }

    SourceAnalysis *m_analysis;
    JobContext &m_context;
    bool m_analysing = false;
};

} // namespace

AnalyseStage::AnalyseStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("analyse"), context, parent), m_analysis(new SourceAnalysis(context.sink, this))
{
}

double AnalyseStage::work() const
{
    // Before the analysis nothing is known of the others; this makes it about a twentieth.
    return m_context.settings.analysed ? 0.5 : 5.0;
}

void AnalyseStage::run()
{
    // The analysis, then what the job cannot cut right is refused.
    auto *steps = new TaskGroup(
        TaskGroup::Mode::Sequential,
        {new AnalysisTask(m_analysis, m_context), new FunctionTask([this] { return check(); })}, 0);
    runSteps(steps, false);
}

StageResult AnalyseStage::refuse(const QString &reason)
{
    m_context.refused = true;
    return StageResult::failed(reason);
}

StageResult AnalyseStage::check()
{
    const SourceInfo &source = m_context.source();
    if (!source.hasVideo())
        return refuse(tr("%1 has no video track.").arg(source.path));
    const QString refusal = SourceAnalysis::formatRefusal(source);
    if (!refusal.isEmpty()) {
        return refuse(refusal);
    }
    m_context.droppedTracks.clear();
    for (const auto &uncarried : SourceAnalysis::uncarriedTracks(source)) {
        const QString what = SourceAnalysis::trackText(uncarried.first);
        if (!m_context.settings.dropUncuttable) {
            return refuse(
                tr("The source %1 has %2, which cannot be carried into the cut: %3. Choose to leave out "
                   "the tracks that cannot be cut (--drop-uncuttable) to cut without it.")
                    .arg(source.path, what, uncarried.second));
        }
        warning(QLatin1Char(' ') + tr("%1 is left out, as asked: %2").arg(what, uncarried.second));
        m_context.droppedTracks << DroppedTrack{uncarried.first, uncarried.second};
    }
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
    const QString scanOrder = m_context.settings.scanOrder;
    if (!scanOrder.isEmpty() && scanOrder != QLatin1String("auto"))
        information(QLatin1Char(' ') + tr("changed video scan order to: %1").arg(scanOrder));
    const FrameRanges &cuts = m_context.settings.cuts;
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
