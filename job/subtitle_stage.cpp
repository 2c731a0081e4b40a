/*
 * Cuts a source's chapters and subtitle tracks to the plan's kept times as one sequential group of
 * tasks. The chapters are extracted and cut first. The text tracks are extracted in one tool call
 * and cut in process. Each bitmap track is split by packet times, and its written times are then
 * read back to count the pictures. Results collect in m_cut, read through cut(). Paired steps
 * share members: the extraction fills m_extractedFiles and m_extractedTracks for cutText(), and
 * each bitmap cut leaves m_bitmapFile, m_plannedPackets and m_bitmapTimestamps for the check that
 * follows it.
 */
#include "job/subtitle_stage.h"

#include "cutting/audio_packet_cut.h"
#include "cutting/chapter_cut.h"
#include "cutting/cut_plan.h"
#include "job/analyse_stage.h"
#include "job/bitmap_subtitle_cut.h"
#include "job/job_services.h"
#include "job/task_tree.h"
#include "runners/mkv_chapter_extractor.h"
#include "runners/mkv_split_caller.h"
#include "runners/mkv_subtitle_extractor.h"
#include "runners/mkv_time_extractor.h"
#include "subtitles/subtitle_cutter.h"

#include <QFile>

namespace {

// Chapter lists are small; a larger one is not read.
constexpr qint64 s_maxChapterBytes = 4 * 1024 * 1024;

} // namespace

SubtitleStage::SubtitleStage(JobServices &job, const Analysis &analysis, const CutPlan &plan, QObject *parent)
    : JobStage(QStringLiteral("subtitles"), job, parent), m_analysis(analysis), m_plan(plan),
      m_extractor(new MkvSubtitleExtractor(this)), m_cutter(new SubtitleCutter(this)),
      m_splitter(new MkvSplitCaller(this)), m_times(new MkvTimeExtractor(this)),
      m_chapterExtractor(new MkvChapterExtractor(this))
{
    // The four tool runners go through follow(); the cutter's infos and messages are forwarded by
    // hand to information() and to the job's message sink.
    for (ToolRunner *runner :
         {static_cast<ToolRunner *>(m_chapterExtractor), static_cast<ToolRunner *>(m_splitter),
          static_cast<ToolRunner *>(m_times), static_cast<ToolRunner *>(m_extractor)})
        follow(runner);
    connect(m_cutter, &SubtitleCutter::sendInfos, this, &SubtitleStage::information);
    connect(m_cutter, &SubtitleCutter::message, &m_job.sink, &MessageSink::post);
}

bool SubtitleStage::isTextTrack(const SubtitleTrack &track)
{
    return SubtitleTrack::isText(track.codecId);
}

void SubtitleStage::run()
{
    // Results of an earlier run are cleared, so a rerun does not append to them.
    m_cut = SubtitleCut();
    m_extractedFiles.clear();
    m_extractedTracks.clear();
    QList<SubtitleTrack> textTracks;
    QList<SubtitleTrack> bitmapTracks;
    for (const SubtitleTrack &track : qAsConst(m_analysis.source.subtitleTracks)) {
        // Tracks are sorted by codec id alone; a track that is neither text nor bitmap gets no
        // step.
        if (SubtitleTrack::isText(track.codecId))
            textTracks << track;
        else if (SubtitleTrack::isBitmap(track.codecId))
            bitmapTracks << track;
        // Any other kind was refused, or left out as asked, by the analysis.
    }
    // The chapters, then the text tracks extracted and cut, then each bitmap track cut by time and
    // its cut's pictures counted.
    QList<Task *> steps{chaptersStep()};
    // With no text track, neither the extraction nor the in-process cut is queued, so the
    // extractor is never called with an empty list.
    if (!textTracks.isEmpty())
        steps << textStep(textTracks) << new FunctionTask([this] { return cutText(); });
    for (const SubtitleTrack &track : qAsConst(bitmapTracks))
        steps << bitmapStep(track) << bitmapCheckStep(track);
    // Every step here is built without a work value and so keeps the default of zero.
    runSteps(new TaskGroup(TaskGroup::Mode::Sequential, steps), false);
}

Task *SubtitleStage::chaptersStep()
{
    return new ToolTask(
        m_chapterExtractor,
        [this](ToolRunner &) -> std::optional<StageResult> {
            m_chapterExtractor->extract(m_job.input(),
                                        m_job.pathInFolder(QStringLiteral("source_chapters.xml")));
            return std::nullopt;
        },
        [this](int state) { return chaptersExtracted(state); });
}

StageResult SubtitleStage::chaptersExtracted(int state)
{
    // A negative state is the failure of the tool run; for any other state, the chapter file is
    // looked at.
    if (state < 0)
        return failure(*m_chapterExtractor, tr("the chapters of the source cannot be read"));
    // A source without chapters leaves no file.
    QFile file(m_job.pathInFolder(QStringLiteral("source_chapters.xml")));
    if (file.exists()) {
        // A file over 4 MiB is refused like one that cannot be opened, before anything is read.
        if (!file.open(QIODevice::ReadOnly) || file.size() > s_maxChapterBytes) {
            return StageResult::failed(
                tr("the chapters of the source cannot be read: %1").arg(file.fileName()));
        }
        QString error;
        // ChapterCut reports problems through error, not through the returned bytes, so error is
        // checked before the empty result, which means no chapter survived.
        const QByteArray cut = ChapterCut::cut(file.readAll(), m_plan.times, &error);
        if (!error.isEmpty()) {
            return StageResult::failed(tr("the chapters of the source cannot be read: %1").arg(error));
        }
        if (cut.isEmpty()) {
            information(QLatin1Char(' ') + tr("no chapter lies in the kept times"));
        } else {
            QFile own(m_job.pathInFolder(QStringLiteral("chapters.xml")));
            // A short write counts as a failure: write() must return the full size of the cut.
            if (!own.open(QIODevice::WriteOnly | QIODevice::Truncate) || own.write(cut) != cut.size()) {
                return StageResult::failed(tr("Couldn't write %1").arg(own.fileName()));
            }
            m_cut.chaptersFile = own.fileName();
            information(QLatin1Char(' ') + tr("chapters cut to the kept times: %1").arg(own.fileName()));
        }
    }
    // Also reached when the source had no chapter file; chaptersFile then stays empty.
    return StageResult::ok();
}

Task *SubtitleStage::textStep(const QList<SubtitleTrack> &tracks)
{
    return new ToolTask(
        m_extractor,
        [this, tracks](ToolRunner &) -> std::optional<StageResult> {
            information(tr("Extracting subtitle tracks,.."));
            m_extractor->extract(m_job.input(), tracks, m_job.folder);
            return std::nullopt;
        },
        [this](int state) {
            if (state < 0)
                return failure(*m_extractor, tr("subtitle extraction failed"));
            // Files and tracks are kept in the extractor's order, which cutText() relies on to
            // pair a cut file with its track.
            m_extractedFiles = m_extractor->subtitleFiles();
            m_extractedTracks = m_extractor->subtitleTracks();
            return StageResult::ok();
        });
}

StageResult SubtitleStage::cutText()
{
    if (m_extractedFiles.isEmpty())
        return StageResult::ok();
    // A cue that keeps less than one frame of the kept time would not be seen.
    const Rational rate = m_analysis.source.frameRate;
    // Example: a 24000/1001 rate gives 1001/24000, about 0.0417, one frame's duration; an invalid
    // rate passes 0.
    m_cutter->setMinimumDuration(rate.isValid() ? double(rate.den) / double(rate.num) : 0.0);
    // The cutter ends inside its call.
    int state = -1;
    const QMetaObject::Connection ended =
        connect(m_cutter, &SubtitleCutter::finished, this, [&state](int result) { state = result; });
    m_cutter->cutSubtitles(m_extractedFiles, m_plan.times, m_job.folder);
    disconnect(ended);
    if (state < 0)
        return StageResult::failed(m_cutter->failure());
    const QStringList cutFiles = m_cutter->cutFiles();
    information(QLatin1String("mkvSubtitleCutterFinished, output:\r\n") +
                cutFiles.join(QLatin1String("\r\n")));
    // A cut file is named after its extracted file with "_cut" before the extension.
    for (int c = 0; c < cutFiles.size(); ++c) {
        const QString &cutFile = cutFiles.at(c);
        SubtitleTrack track;
        track.language.clear();
        track.isDefault = false;
        for (int i = 0; i < m_extractedFiles.size() && i < m_extractedTracks.size(); ++i) {
            const QString extracted = m_extractedFiles.at(i);
            const int dot = extracted.lastIndexOf(QLatin1Char('.'));
            // Example: an extracted "track3.srt" is expected back as "track3_cut.srt", and
            // "track3" without a dot as "track3_cut"; a cut file that kept its extracted name
            // matches too.
            const QString expected = dot < 0 ? extracted + QLatin1String("_cut")
                                             : QString(extracted).insert(dot, QLatin1String("_cut"));
            if (cutFile == expected || cutFile == extracted) {
                track = m_extractedTracks.at(i);
                break;
            }
        }
        // A cut file that matches no extracted file is still kept, with a default track whose
        // language is cleared and which is not marked default.
        m_cut.outputs << SubtitleOutput{cutFile, track, QString()};
        // Short-cue counts are read by the cut file's position; QList::value() yields 0 when the
        // cutter reports fewer counts.
        const int shortCues = m_cutter->shortCues().value(c);
        if (shortCues > 0)
            information(QLatin1Char(' ') +
                        tr("subtitle track %1: %2 cues keep less than a frame and are left out")
                            .arg(track.trackId)
                            .arg(shortCues));
    }
    return StageResult::ok();
}

Task *SubtitleStage::bitmapStep(const SubtitleTrack &track)
{
    return new ToolTask(
        m_splitter,
        [this, track](ToolRunner &) -> std::optional<StageResult> {
            // Cleared first so that, when the track is dropped below, the check step after it
            // finds no file and skips.
            m_bitmapFile.clear();
            const BitmapSubtitleCut cut = BitmapSubtitleCut::plan(track.packetTimesNs, m_plan.times);
            // No packet time falls inside the kept ranges: the track is recorded as dropped with a
            // warning, and the step ends as ok without calling the tool.
            if (cut.isEmpty()) {
                // mkvmerge writes no track without packets.
                const QString reason =
                    tr("none of its %1 pictures shows in the kept times").arg(track.packetTimesNs.size());
                warning(QLatin1Char(' ') + tr("subtitle track %1 (%2) is left out: %3")
                                               .arg(track.trackId)
                                               .arg(track.codecId, reason));
                m_cut.droppedTracks << DroppedTrack::unkept(track.trackId, QStringLiteral("subtitles"),
                                                            track.codecId, track.name, reason);
                return StageResult::ok();
            }
            m_plannedPackets = cut.keptPackets();
            // mkvmerge's split restarts the times of every range: each picture gets its own in the mux.
            m_bitmapTimestamps =
                m_job.pathInFolder(QStringLiteral("subtitle_track%1_times.txt").arg(track.trackId));
            QList<qint64> times = cut.outputTimesNs;
            // One more time, 1000000 past the last, is added so the list ends with a time after
            // the last picture, as the list read back in the check step does.
            times << times.last() + 1000000;
            const QByteArray text = AudioPacketCut::timestampsText(times);
            QFile file(m_bitmapTimestamps);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
                return StageResult::failed(tr("Couldn't write %1").arg(m_bitmapTimestamps));
            information(
                tr("Cutting bitmap subtitle track %1 (%2) by time,..").arg(track.trackId).arg(track.codecId));
            m_splitter->setKeepIntermediate(m_job.settings.keepIntermediate);
            m_splitter->splitSubtitles(m_job.input(), track.trackId,
                                       QStringLiteral("subtitle_track%1.mks").arg(track.trackId), cut.parts,
                                       m_job.folder);
            return std::nullopt;
        },
        [this, track](int state) {
            const QStringList written = m_splitter->writtenFiles();
            // Exactly one written file is expected for the one track; none or several fail like a
            // failed run.
            if (state < 0 || written.size() != 1)
                return failure(*m_splitter, tr("the cut of subtitle track %1 failed").arg(track.trackId));
            m_bitmapFile = written.first();
            return StageResult::ok();
        });
}

Task *SubtitleStage::bitmapCheckStep(const SubtitleTrack &track)
{
    return new ToolTask(
        m_times,
        [this](ToolRunner &) -> std::optional<StageResult> {
            // A track left out has nothing to count.
            if (m_bitmapFile.isEmpty())
                return StageResult::ok();
            // Track 0 of the cut file has its times written next to it, under the ".times" suffix.
            m_times->extractTracks(m_bitmapFile, {qMakePair(0, m_bitmapFile + QLatin1String(".times"))});
            return std::nullopt;
        },
        [this, track](int state) {
            if (state < 0)
                return failure(*m_times,
                               tr("the cut of subtitle track %1 cannot be read").arg(track.trackId));
            QFile file(m_bitmapFile + QLatin1String(".times"));
            // mkvextract ends the list with where the last packet ends.
            const int packets = state >= 0 && file.open(QIODevice::ReadOnly)
                                    ? int(AudioPacketCut::readTimestamps(file.readAll()).size()) - 1
                                    : -1;
            // Example: a times file of 13 entries gives 12 pictures, which must equal
            // m_plannedPackets; a file that cannot be opened counts as -1 pictures.
            if (packets != m_plannedPackets) {
                return StageResult::failed(
                    tr("the cut of subtitle track %1 holds %2 pictures, not the %3 planned")
                        .arg(track.trackId)
                        .arg(packets)
                        .arg(m_plannedPackets));
            }
            // Only a checked bitmap track is added to the outputs, together with the timestamps
            // file written before its cut.
            m_cut.outputs << SubtitleOutput{m_bitmapFile, track, m_bitmapTimestamps};
            return StageResult::ok();
        });
}
