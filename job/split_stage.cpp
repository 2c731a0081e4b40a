/*
 * Runs one mkvmerge call per split pass of the plan. It maps the files each pass wrote to that
 * pass's pieces, then writes a frame-server script for every piece to re-encode. The passes and
 * the script step run in one sequential task group. m_pieces is sized to the plan in run, its
 * split files are set by passSplit, and its scripts are set by writeSegmentScripts.
 * CutPlan::fileOfPiece maps each piece of a pass to an output file, for both building the ranges
 * and reading back the results.
 */
#include "job/split_stage.h"

#include "common/helpers.h"
#include "cutting/cut_plan.h"
#include "cutting/segment_script.h"
#include "job/analyse_stage.h"
#include "job/job_services.h"
#include "job/task_tree.h"
#include "runners/mkv_split_caller.h"
#include "runners/tool_locator.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString s_separatorLine = QStringLiteral("   ----------------------------");

} // namespace

SplitStage::SplitStage(JobServices &job, const Analysis &analysis, const CutPlan &plan, QObject *parent)
    : JobStage(QStringLiteral("split"), job, parent), m_analysis(analysis), m_plan(plan),
      m_splitter(new MkvSplitCaller(this))
{
    follow(m_splitter);
    connect(m_splitter, &ToolRunner::finished, this, [this] { information(tr("mkvSplit finished,..")); });
}

// Three pieces of 100 frames give 1 + 300 × 0.01 = 4.
double SplitStage::work() const
{
    // mkvmerge reads through every frame of every piece: cheap next to encoding.
    int frames = 0;
    for (const PlanPiece &piece : m_plan.pieces)
        frames += piece.source.count();
    return 1.0 + frames * 0.01;
}

void SplitStage::run()
{
    information(tr("Calling video cutter,.."));
    m_job.checkJoinsAhead(m_plan);
    m_passes = m_plan.splitPasses();
    m_pieces = QList<SplitPiece>();
    // One empty entry per plan piece, so indices follow the plan even though each pass fills only
    // its own pieces.
    for (int i = 0; i < m_plan.pieces.size(); ++i)
        m_pieces << SplitPiece();
    if (m_passes.isEmpty()) {
        fail(tr("mkv split did not create any split files"));
        return;
    }
    QList<Task *> steps;
    for (int pass = 0; pass < m_passes.size(); ++pass)
        steps << passStep(pass);
    // Runs after every pass. It lists each piece's file, then its result is that of writing the
    // scripts.
    steps << new FunctionTask([this] {
        information(QLatin1Char(' ') + tr("video splitter created the following files:"));
        for (int i = 0; i < m_pieces.size(); ++i)
            information(QLatin1String("  ") +
                        tr("%1: %2").arg(QString::number(i + 1), m_pieces.at(i).splitFile));
        return writeSegmentScripts();
    });
    runSteps(new TaskGroup(TaskGroup::Mode::Sequential, steps));
}

Task *SplitStage::passStep(int pass)
{
    return new ToolTask(
        m_splitter,
        [this, pass](ToolRunner &) -> std::optional<StageResult> {
            // mkvmerge numbers frames from 1; a piece [a, b) is its frames a+1 up to, not including, b+1.
            // Off by one, ordinary groups still came out right (mkvmerge moves a start to the next key
            // frame), but a source of key frames only lost one frame at each piece's start.
            const QList<PlanPiece> &pieces = m_plan.pieces;
            const QList<int> &inPass = m_passes.at(pass);
            const QList<int> files = CutPlan::fileOfPiece(pieces, inPass);
            QStringList parts;
            for (int j = 0; j < inPass.size(); ++j) {
                const FrameRange &range = pieces.at(inPass.at(j)).source;
                // A range is added only for a piece whose file index is the next new one, so
                // pieces sharing a file give a single range. File indices [0, 0, 1] give two
                // ranges, taken from the first and third pieces.
                if (files.at(j) == parts.size())
                    parts << rangeText(range.start + 1, range.end + 1);
            }
            information(QLatin1Char(' ') + tr("video pieces to split:") + QLatin1Char('\n') +
                        parts.join(QLatin1String("\n ")));
            const QString output =
                pass == 0 ? QStringLiteral("video.mkv") : QStringLiteral("video_%1.mkv").arg(pass + 1);
            m_splitter->setKeepIntermediate(true);
            m_splitter->split(m_job.input(), m_job.pathInFolder(output), parts, m_job.folder, false);
            return std::nullopt;
        },
        [this, pass](int state) {
            if (state < 0)
                return failure(*m_splitter);
            return passSplit(pass);
        },
        1.0);
}

StageResult SplitStage::passSplit(int pass)
{
    const QStringList files = m_splitter->writtenFiles();
    const QList<int> &pieces = m_passes.at(pass);
    if (files.isEmpty())
        return StageResult::failed(tr("mkv split did not create any split files"));
    const QList<int> fileOf = CutPlan::fileOfPiece(m_plan.pieces, pieces);
    for (int j = 0; j < pieces.size(); ++j) {
        // A piece whose file index lies beyond the files written fails the stage instead of being
        // left without a file.
        if (fileOf.at(j) >= files.size()) {
            // A piece without its file would be missing from the output.
            return StageResult::failed(
                tr("The video split did not write the piece %1.").arg(pieces.at(j) + 1));
        }
        m_pieces[pieces.at(j)].splitFile = files.at(fileOf.at(j));
    }
    // Extra files fail too: file indices [0, 0, 1] call for exactly two files.
    if (files.size() != fileOf.last() + 1) {
        return StageResult::failed(tr("The video split wrote %1 files where %2 were planned.")
                                       .arg(files.size())
                                       .arg(fileOf.last() + 1));
    }
    return StageResult::ok();
}

StageResult SplitStage::writeSegmentScripts()
{
    information(QStringLiteral("handling split files,..."));
    const QList<PlanPiece> &pieces = m_plan.pieces;
    QStringList scripts;
    const QString plugin = QDir::toNativeSeparators(ToolLocator::sourcePlugin());
    for (int i = 0; i < pieces.size(); ++i) {
        const PlanPiece &piece = pieces.at(i);
        SplitPiece &work = m_pieces[i];
        const QString file = work.splitFile;
        work.segmentScript.clear();
        // A copied piece gets no script; "KEEP" appears only in the log, and its segmentScript
        // stays cleared.
        const QString trim = piece.kind == PlanPiece::Kind::Copy ? QStringLiteral("KEEP") : piece.trimText();
        information(QLatin1Char(' ') + tr("trim value for %1: %2").arg(fileNameOf(file), trim));
        if (piece.kind == PlanPiece::Kind::Copy) {
            information(QLatin1Char(' ') + tr("adding %1 to be copied").arg(file));
            continue;
        }
        information(QLatin1Char(' ') + tr("writing the frame-server script of %1 for %2").arg(file, trim));
        QString scriptPath = SegmentScript::pathFor(file, m_job.folder);
        // Two edges may read one piece (before and after a group's copied head).
        if (scripts.contains(scriptPath))
            scriptPath = pathWithoutExtension(scriptPath) + QStringLiteral("_%1.avs").arg(piece.number);
        information(QLatin1String("  ") + tr("Avisynth file name: %1").arg(scriptPath));
        // Checked only when a piece needs a script, so a plan made only of copies never needs the
        // plugin.
        if (plugin.isEmpty() || !QFileInfo::exists(plugin)) {
            return StageResult::failed(tr("Couldn't find avisynth plugins,.."));
        }
        QString error;
        const QStringList lines = SegmentScript::lines(file, trim, m_analysis.scanOrder, plugin, &error);
        // An empty list marks a failure, with SegmentScript's error as the reason.
        if (lines.isEmpty()) {
            return StageResult::failed(error);
        }
        const QString text = lines.join(QLatin1Char('\n'));
        if (saveTextFile(text, scriptPath) != 0) {
            return StageResult::failed(tr("Couldn't write the frame-server script %1").arg(scriptPath));
        }
        information(QLatin1String("  ") + tr("Saved avisynth script:"));
        information(s_separatorLine);
        information(text);
        information(s_separatorLine);
        information(QLatin1String("  ") + tr("to: %1").arg(scriptPath));
        scripts << scriptPath;
        // Recorded only after the file is saved, so a piece never names a script that was not
        // written.
        work.segmentScript = scriptPath;
    }
    return StageResult::ok();
}
