#include "job/analyse_stage.h"

#include "common/helpers.h"
#include "job/job_context.h"
#include "job/source_analysis.h"

#include <QTimer>

AnalyseStage::AnalyseStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("analyse"), context, parent), m_analysis(new SourceAnalysis(context.sink, this))
{
    connect(m_analysis, &SourceAnalysis::finished, this, &AnalyseStage::analysed);
}

double AnalyseStage::work() const
{
    // Before the analysis nothing is known of the others; this makes it about a twentieth.
    return m_context.settings.analysed ? 0.5 : 5.0;
}

void AnalyseStage::run()
{
    if (m_context.settings.analysed) {
        m_context.setSource(*m_context.settings.analysed);
        QTimer::singleShot(0, this, &AnalyseStage::check);
        return;
    }
    m_analysis->start(m_context.settings.source, m_context.folder);
}

void AnalyseStage::stop()
{
    m_analysis->abort();
}

void AnalyseStage::analysed(const StageResult &result)
{
    if (!result.succeeded()) {
        m_context.refused = m_analysis->sourceRefused();
        finish(result);
        return;
    }
    m_context.setSource(m_analysis->info());
    check();
}

void AnalyseStage::refuse(const QString &reason)
{
    m_context.refused = true;
    fail(reason);
}

void AnalyseStage::check()
{
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    const SourceInfo &source = m_context.source();
    if (!source.hasVideo()) {
        refuse(tr("%1 has no video track.").arg(source.path));
        return;
    }
    const QString refusal = SourceAnalysis::formatRefusal(source);
    if (!refusal.isEmpty()) {
        refuse(refusal);
        return;
    }
    m_context.droppedTracks.clear();
    for (const auto &uncarried : SourceAnalysis::uncarriedTracks(source)) {
        const QString what = SourceAnalysis::trackText(uncarried.first);
        if (!m_context.settings.dropUncuttable) {
            refuse(tr("The source %1 has %2, which cannot be carried into the cut: %3. Choose to leave out "
                      "the tracks that cannot be cut (--drop-uncuttable) to cut without it.")
                       .arg(source.path, what, uncarried.second));
            return;
        }
        warning(QLatin1Char(' ') + tr("%1 is left out, as asked: %2").arg(what, uncarried.second));
        m_context.droppedTracks << DroppedTrack{uncarried.first, uncarried.second};
    }
    if (source.keyFrames.isEmpty()) {
        refuse(tr("No keyframes found in %1!").arg(source.path));
        return;
    }
    if (source.unusualFrameOrder) {
        refuse(tr("The video of %1 shows pictures of one key-frame group inside another in a way that "
                  "can't be cut at its key frames.")
                   .arg(source.path));
        return;
    }
    if (!source.frameRate.isValid()) {
        refuse(tr("The video of %1 has no frame rate.").arg(source.path));
        return;
    }
    const QString scanOrder = m_context.settings.scanOrder;
    if (!scanOrder.isEmpty() && scanOrder != QLatin1String("auto"))
        information(QLatin1Char(' ') + tr("changed video scan order to: %1").arg(scanOrder));
    const FrameRanges &cuts = m_context.settings.cuts;
    if (cuts.isEmpty()) {
        refuse(tr("Resetting since cut-list is empty,.."));
        return;
    }
    int previousEnd = -1;
    for (const FrameRange &cut : cuts) {
        if (cut.start < 0 || cut.isEmpty() || cut.end > source.frameCount || cut.start <= previousEnd) {
            refuse(tr("The cut %1 does not fit %2, which has %3 frames.")
                       .arg(rangeText(cut.start, cut.end), source.path)
                       .arg(source.frameCount));
            return;
        }
        previousEnd = cut.end;
    }
    succeed();
}
