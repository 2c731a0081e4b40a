/*
 * Cuts the source's audio tracks to the plan's kept times and gathers the output files, per-packet
 * output times and left-out tracks into the AudioCut that the mux reads. run divides the tracks by
 * whether FfmpegAudioCutter has encoder options for them. It then queues one sequential TaskGroup:
 * the mkvmerge tracks are copied once and their packet times read, then each is planned, cut and
 * its packets counted, then each ffmpeg track is cut, and a last step logs the files. splitStep
 * fills m_cuts[index] and checkStep reads it, so each check must follow its own split.
 */
#include "job/audio_stage.h"

#include "cutting/audio_packet_cut.h"
#include "cutting/cut_plan.h"
#include "job/analyse_stage.h"
#include "job/job_services.h"
#include "job/task_tree.h"
#include "runners/ffmpeg_audio_cutter.h"
#include "runners/mkv_split_caller.h"
#include "runners/mkv_time_extractor.h"

#include <QFile>

#include <algorithm>

namespace {

// Whether ffmpeg's cut may hold audio: for times after the track's end it writes a file without a
// Cluster, the only element that holds blocks. Its ID found anywhere (even by chance) keeps the file;
// the first cluster comes right after the header.
bool holdsClusters(const QString &file)
{
    // A file that cannot be opened counts as holding clusters, so the track is not left out on
    // that ground alone.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return true;
    const QByteArray clusterId("\x1F\x43\xB6\x75", 4);
    QByteArray tail;
    while (!in.atEnd()) {
        // Reads 1 MiB at a time, with the last three bytes of the previous chunk in front, so an
        // ID split across two reads is still found whole.
        const QByteArray chunk = tail + in.read(1 << 20);
        if (chunk.contains(clusterId))
            return true;
        tail = chunk.right(clusterId.size() - 1);
    }
    return false;
}

} // namespace

AudioStage::AudioStage(JobServices &job, const Analysis &analysis, const CutPlan &plan, QObject *parent)
    : JobStage(QStringLiteral("audio"), job, parent), m_analysis(analysis), m_plan(plan),
      m_splitter(new MkvSplitCaller(this)), m_copier(new MkvSplitCaller(this)),
      m_ffmpeg(new FfmpegAudioCutter(this)), m_times(new MkvTimeExtractor(this))
{
    for (ToolRunner *runner : {static_cast<ToolRunner *>(m_splitter), static_cast<ToolRunner *>(m_copier),
                               static_cast<ToolRunner *>(m_ffmpeg), static_cast<ToolRunner *>(m_times)})
        follow(runner);
    connect(m_splitter, &ToolRunner::finished, this, [this] { information(tr("mkvAudioCut finished,..")); });
}

double AudioStage::work() const
{
    const SourceInfo &source = m_analysis.source;
    // Example: 10000 kept frames and 2 tracks give 1 + 10000 * 0.005 * 2 = 101; a source listing
    // no tracks still counts as one.
    if (source.audioFormat.isEmpty() && source.audioTracks.isEmpty())
        return 0.1;
    return 1.0 + m_plan.keptFrames * 0.005 * qMax(1, int(source.audioTracks.size()));
}

void AudioStage::run()
{
    const SourceInfo &source = m_analysis.source;
    // Reset so that a second run does not append to the outputs and dropped tracks of the first.
    m_cut = AudioCut();
    if (source.audioFormat.isEmpty() && source.audioTracks.isEmpty()) {
        // mkvmerge refuses a cut without any track; a source without audio goes on without one.
        information(QLatin1Char(' ') + tr("no audio track, nothing to cut,.."));
        succeed();
        return;
    }
    m_splitTracks.clear();
    m_losslessTracks.clear();
    for (const AudioTrack &track : source.audioTracks) {
        // A track with no encoder options is split by mkvmerge; one with options is cut by ffmpeg.
        if (FfmpegAudioCutter::encoderOptions(track).isEmpty())
            m_splitTracks << track;
        else
            m_losslessTracks << track;
    }
    // Sorted by ID, so that index i in every later step names the same track as position i in the
    // copy.
    std::sort(m_splitTracks.begin(), m_splitTracks.end(),
              [](const AudioTrack &a, const AudioTrack &b) { return a.trackId < b.trackId; });
    // One PlannedCut per split track, at the same index.
    m_cuts = QList<PlannedCut>();
    for (int i = 0; i < m_splitTracks.size(); ++i)
        m_cuts << PlannedCut();

    QList<Task *> steps;
    // Reached when the source has an audio format but lists no tracks.
    if (m_splitTracks.isEmpty() && m_losslessTracks.isEmpty()) {
        // A source whose tracks the analysis did not list is cut whole by mkvmerge, as it always was.
        steps << splitStep(-1);
    } else if (!m_splitTracks.isEmpty()) {
        steps << copyStep() << sourceTimesStep();
        for (int i = 0; i < m_splitTracks.size(); ++i)
            steps << splitStep(i) << checkStep(i);
    }
    for (int i = 0; i < m_losslessTracks.size(); ++i)
        steps << losslessStep(i);
    // Numbers the outputs from 1, in the order the steps added them.
    steps << new FunctionTask([this] {
        information(QLatin1Char(' ') + tr("audio splitter created the following files:"));
        for (int i = 0; i < m_cut.outputs.size(); ++i)
            information(QLatin1String("  ") +
                        tr("%1: %2").arg(QString::number(i + 1), m_cut.outputs.at(i).file));
        return StageResult::ok();
    });
    runSteps(new TaskGroup(TaskGroup::Mode::Sequential, steps));
}

Task *AudioStage::copyStep()
{
    // mkvmerge times every packet of a lace only as it reads it: an unlaced copy shows those times,
    // and cutting the copy at points between them keeps exactly the packets chosen.
    return new ToolTask(
        m_copier,
        [this](ToolRunner &) -> std::optional<StageResult> {
            QList<int> ids;
            for (const AudioTrack &track : qAsConst(m_splitTracks))
                ids << track.trackId;
            information(tr("Copying the audio tracks to cut,.."));
            m_copier->setAudioTracks(ids);
            m_copier->setKeepIntermediate(true);
            m_copier->copyAudio(m_job.input(), m_job.pathInFolder(QStringLiteral("audio_source.mka")),
                                m_job.folder);
            return std::nullopt;
        },
        [this](int state) {
            const QStringList written = m_copier->writtenFiles();
            // Fails unless mkvmerge ended well and wrote exactly one file, because every per-track
            // split reads that one file.
            if (state < 0 || written.size() != 1)
                return failure(*m_copier, tr("the audio tracks cannot be copied"));
            m_copyFile = written.first();
            return StageResult::ok();
        });
}

Task *AudioStage::sourceTimesStep()
{
    return new ToolTask(
        m_times,
        [this](ToolRunner &) -> std::optional<StageResult> {
            // The copy holds the tracks in the source's order, numbered from 0.
            QList<QPair<int, QString>> timeFiles;
            // Pairs position i in the copy with a file named by the track's ID. splitStep reads
            // that file back under the same name.
            for (int i = 0; i < m_splitTracks.size(); ++i)
                timeFiles << qMakePair(
                    i,
                    m_job.pathInFolder(
                        QStringLiteral("audio_track%1_source_times.txt").arg(m_splitTracks.at(i).trackId)));
            m_times->extractTracks(m_copyFile, timeFiles);
            return std::nullopt;
        },
        [this](int state) {
            if (state < 0)
                return failure(*m_times, tr("the audio packet times of the source cannot be read"));
            return StageResult::ok();
        });
}

Task *AudioStage::splitStep(int index)
{
    // Index -1 cuts the input in one call with the plan's own audio cuts and no per-track times.
    const bool whole = index < 0;
    return new ToolTask(
        m_splitter,
        [this, index, whole](ToolRunner &) -> std::optional<StageResult> {
            information(tr("Calling audio cutter,.."));
            QString name = QStringLiteral("audio.mkv");
            QString input = m_job.input();
            // The plan's cut points are kept unless the packet times give a packet-exact plan
            // below.
            QStringList parts = m_plan.audioCuts;
            if (!whole) {
                PlannedCut &planned = m_cuts[index];
                const int id = m_splitTracks.at(index).trackId;
                name = QStringLiteral("audio_track%1.mkv").arg(id);
                QFile file(m_job.pathInFolder(QStringLiteral("audio_track%1_source_times.txt").arg(id)));
                // An unreadable times file gives an empty list, which falls to the last branch
                // below.
                const QList<qint64> times = file.open(QIODevice::ReadOnly)
                                                ? AudioPacketCut::readTimestamps(file.readAll())
                                                : QList<qint64>();
                const AudioPacketCut cut = AudioPacketCut::plan(times, m_plan.times);
                if (!cut.isEmpty()) {
                    parts = cut.parts;
                    planned.keptPackets = cut.keptPackets;
                    // keptPackets and the number of output times are the lower and upper packet
                    // counts that checkStep accepts.
                    planned.timedPackets = int(cut.outputTimesNs.size());
                    planned.timestamps =
                        m_job.pathInFolder(QStringLiteral("audio_track%1_times.txt").arg(id));
                    QFile out(planned.timestamps);
                    const QByteArray text = AudioPacketCut::timestampsText(cut.outputTimesNs);
                    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                        out.write(text) != text.size())
                        return StageResult::failed(tr("Couldn't write %1").arg(planned.timestamps));
                } else if (!times.isEmpty()) {
                    // mkvmerge writes no file for a track without packets.
                    leaveOut(m_splitTracks.at(index), tr("none of its packets lies in the kept times"));
                    return StageResult::ok();
                } else {
                    // The track's times are unknown: mkvmerge cuts it as it would.
                    information(QLatin1Char(' ') + tr("track %1 has no packet in the kept times").arg(id));
                }
                // The track is chosen by its position in the copy, which is then the input of the
                // cut.
                m_splitter->setAudioTracks({index});
                input = m_copyFile;
            } else {
                m_splitter->setAudioTracks({});
            }
            const QString output = m_job.pathInFolder(name);
            // Both the whole call (-1) and the first split track set the file named in the log.
            if (index <= 0)
                m_cut.firstFile = MkvSplitCaller::audioCutFile(output, m_job.folder);
            m_splitter->setKeepIntermediate(true);
            m_splitter->split(input, output, parts, m_job.folder, true);
            return std::nullopt;
        },
        [this, index, whole](int state) {
            if (state < 0)
                return failure(*m_splitter);
            const QStringList files = m_splitter->writtenFiles();
            // The whole call may write several files. Its m_splitTracks is empty there, so its
            // outputs carry no track list and no times.
            if (!whole && files.size() != 1) {
                return StageResult::failed(tr("the audio cut of track %1 wrote %2 files")
                                               .arg(m_splitTracks.at(index).trackId)
                                               .arg(files.size()));
            }
            for (const QString &file : files) {
                AudioOutput output;
                output.file = file;
                output.tracks = whole ? m_splitTracks : QList<AudioTrack>{m_splitTracks.at(index)};
                output.timestamps = whole ? QString() : m_cuts.at(index).timestamps;
                m_cut.outputs << output;
            }
            // Recorded for checkStep, which reads the cut's packet times from this file.
            if (!whole)
                m_cuts[index].file = files.first();
            return StageResult::ok();
        },
        1.0);
}

Task *AudioStage::checkStep(int index)
{
    // The times file fits the cut only if mkvmerge kept the packets planned.
    return new ToolTask(
        m_times,
        [this, index](ToolRunner &) -> std::optional<StageResult> {
            const PlannedCut &planned = m_cuts.at(index);
            // No times were planned, either because they were unknown or because the track was
            // left out, so there is nothing to count.
            if (planned.timestamps.isEmpty())
                return StageResult::ok();
            // The cut holds only this track, so it is track 0.
            m_times->extractTracks(planned.file, {qMakePair(0, planned.timestamps + QLatin1String(".cut"))});
            return std::nullopt;
        },
        [this, index](int state) {
            if (state < 0)
                return failure(*m_times, tr("the audio packet times of the source cannot be read"));
            const PlannedCut &planned = m_cuts.at(index);
            QFile file(planned.timestamps + QLatin1String(".cut"));
            // mkvextract ends the list with where the last packet ends.
            const int packets = file.open(QIODevice::ReadOnly)
                                    ? int(AudioPacketCut::readTimestamps(file.readAll()).size()) - 1
                                    : -1;
            if (packets < planned.keptPackets || packets > planned.timedPackets) {
                return StageResult::failed(
                    tr("the audio cut of track %1 holds %2 packets, not the %3 planned")
                        .arg(m_splitTracks.at(index).trackId)
                        .arg(packets)
                        .arg(planned.keptPackets));
            }
            return StageResult::ok();
        });
}

Task *AudioStage::losslessStep(int index)
{
    // The track and the path are captured by value, so the step carries its own copy of them.
    const AudioTrack track = m_losslessTracks.at(index);
    const QString output = m_job.pathInFolder(QStringLiteral("audio_track%1.mka").arg(track.trackId));
    return new ToolTask(
        m_ffmpeg,
        [this, track, output](ToolRunner &) -> std::optional<StageResult> {
            QList<FfmpegAudioCutter::TimeRangeNs> ranges;
            // The kept ranges are passed to ffmpeg as start and end nanoseconds, in the plan's
            // order.
            for (const TimeRange &range : qAsConst(m_plan.times))
                ranges << qMakePair(range.start.nanoseconds(), range.end.nanoseconds());
            information(tr("Cutting lossless audio track %1 (%2) sample by sample,..")
                            .arg(track.trackId)
                            .arg(track.codecId));
            m_ffmpeg->cut(m_job.input(), track, ranges, output);
            return std::nullopt;
        },
        [this, track, output](int state) {
            if (state < 0)
                return failure(*m_ffmpeg, tr("the audio cut of track %1 failed").arg(track.trackId));
            // A file without a Cluster holds no samples, so the track is left out rather than
            // muxed.
            if (!holdsClusters(output)) {
                leaveOut(track, tr("none of its samples lies in the kept times"));
                return StageResult::ok();
            }
            AudioOutput cut;
            cut.file = output;
            cut.tracks = {track};
            // ffmpeg's file lacks the track's metadata, which marks it for the mux to take from
            // the source.
            cut.bare = true;
            m_cut.outputs << cut;
            return StageResult::ok();
        },
        1.0);
}

void AudioStage::leaveOut(const AudioTrack &track, const QString &reason)
{
    // The track goes into m_cut.droppedTracks, which the job hands on with the other dropped
    // tracks to the output's check.
    warning(QLatin1Char(' ') +
            tr("audio track %1 (%2) is left out: %3").arg(track.trackId).arg(track.codecId, reason));
    m_cut.droppedTracks << DroppedTrack::unkept(track.trackId, QStringLiteral("audio"), track.codecId,
                                                track.name, reason);
}
