#include "job/subtitle_stage.h"

#include "cutting/audio_packet_cut.h"
#include "job/bitmap_subtitle_cut.h"
#include "job/job_context.h"
#include "runners/mkv_split_caller.h"
#include "runners/mkv_subtitle_extractor.h"
#include "runners/mkv_time_extractor.h"
#include "subtitles/subtitle_cutter.h"

#include <QFile>
#include <QTimer>

SubtitleStage::SubtitleStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("subtitles"), context, parent), m_extractor(new MkvSubtitleExtractor(this)),
      m_cutter(new SubtitleCutter(this)), m_splitter(new MkvSplitCaller(this)),
      m_times(new MkvTimeExtractor(this))
{
    connect(m_splitter, &ToolRunner::sendInfos, this, &SubtitleStage::information);
    connect(m_splitter, &ToolRunner::finished, this, &SubtitleStage::bitmapSplit);
    connect(m_times, &ToolRunner::sendInfos, this, &SubtitleStage::information);
    connect(m_times, &ToolRunner::finished, this, &SubtitleStage::bitmapChecked);
    connect(m_extractor, &ToolRunner::sendInfos, this, &SubtitleStage::information);
    connect(m_extractor, &ToolRunner::finished, this, &SubtitleStage::extracted);
    connect(m_cutter, &SubtitleCutter::sendInfos, this, &SubtitleStage::information);
    connect(m_cutter, &SubtitleCutter::message, &m_context.sink, &MessageSink::post);
    // The cutter ends inside its call; its end is taken from the event loop.
    connect(m_cutter, &SubtitleCutter::finished, this, &SubtitleStage::cut, Qt::QueuedConnection);
}

void SubtitleStage::start()
{
    QList<SubtitleTrack> textTracks;
    m_bitmapTracks.clear();
    m_nextBitmap = 0;
    JobFiles &files = m_context.files;
    files.cutSubtitleFiles.clear();
    files.cutSubtitleTracks.clear();
    files.cutSubtitleCues.clear();
    files.cutSubtitleTimestamps.clear();
    for (const SubtitleTrack &track : qAsConst(m_context.source.subtitleTracks)) {
        if (SubtitleTrack::isText(track.codecId))
            textTracks << track;
        else if (SubtitleTrack::isBitmap(track.codecId))
            m_bitmapTracks << track;
        // Any other kind was refused, or left out as asked, by the analysis.
    }
    if (textTracks.isEmpty()) {
        QTimer::singleShot(0, this, &SubtitleStage::startNextBitmap);
        return;
    }
    information(tr("Extracting subtitle tracks,.."));
    m_extractor->extract(m_context.settings.source, textTracks, m_context.folder);
}

void SubtitleStage::abort()
{
    if (m_splitter->isRunning())
        abortRunning(m_splitter);
    else if (m_times->isRunning())
        abortRunning(m_times);
    else
        abortRunning(m_extractor);
}

void SubtitleStage::extracted(int state)
{
    if (state < 0) {
        fail(tr("subtitle extraction failed"));
        return;
    }
    JobFiles &files = m_context.files;
    files.extractedSubtitleFiles = m_extractor->subtitleFiles();
    files.extractedSubtitleTracks = m_extractor->subtitleTracks();
    if (files.extractedSubtitleFiles.isEmpty()) {
        startNextBitmap();
        return;
    }
    m_cutter->cutSubtitles(files.extractedSubtitleFiles, m_context.plan.audioCuts, m_context.folder);
}

void SubtitleStage::cut(int state)
{
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    if (state < 0) {
        fail(tr("subtitle cutter failed"));
        return;
    }
    JobFiles &files = m_context.files;
    files.cutSubtitleFiles = m_cutter->cutFiles();
    information(QLatin1String("mkvSubtitleCutterFinished, output:\r\n") +
                files.cutSubtitleFiles.join(QLatin1String("\r\n")));
    // A cut file is named after its extracted file with "_cut" before the extension.
    files.cutSubtitleTracks.clear();
    files.cutSubtitleCues.clear();
    for (const QString &cutFile : qAsConst(files.cutSubtitleFiles)) {
        SubtitleTrack track;
        track.language.clear();
        track.isDefault = false;
        for (int i = 0; i < files.extractedSubtitleFiles.size() && i < files.extractedSubtitleTracks.size();
             ++i) {
            const QString extracted = files.extractedSubtitleFiles.at(i);
            const int dot = extracted.lastIndexOf(QLatin1Char('.'));
            const QString expected = dot < 0 ? extracted + QLatin1String("_cut")
                                             : QString(extracted).insert(dot, QLatin1String("_cut"));
            if (cutFile == expected || cutFile == extracted) {
                track = files.extractedSubtitleTracks.at(i);
                break;
            }
        }
        files.cutSubtitleTracks << track;
        files.cutSubtitleCues << SubtitleCutter::cueCount(cutFile);
        files.cutSubtitleTimestamps << QString();
    }
    startNextBitmap();
}

void SubtitleStage::startNextBitmap()
{
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    if (m_nextBitmap >= m_bitmapTracks.size()) {
        succeed();
        return;
    }
    const SubtitleTrack &track = m_bitmapTracks.at(m_nextBitmap);
    const BitmapSubtitleCut cut = BitmapSubtitleCut::plan(track.packetTimesNs, m_context.plan.times);
    if (cut.isEmpty()) {
        // mkvmerge writes no track without packets.
        const QString reason =
            tr("none of its %1 pictures shows in the kept times").arg(track.packetTimesNs.size());
        warning(QLatin1Char(' ') +
                tr("subtitle track %1 (%2) is left out: %3").arg(track.trackId).arg(track.codecId, reason));
        SourceTrack dropped;
        dropped.trackId = track.trackId;
        dropped.type = QStringLiteral("subtitles");
        dropped.codecId = track.codecId;
        dropped.name = track.name;
        m_context.droppedTracks << JobContext::DroppedTrack{dropped, reason};
        ++m_nextBitmap;
        startNextBitmap();
        return;
    }
    m_plannedPackets = cut.keptPackets();
    // mkvmerge's split restarts the times of every range: each picture gets its own in the mux.
    m_bitmapTimestamps =
        m_context.pathInFolder(QStringLiteral("subtitle_track%1_times.txt").arg(track.trackId));
    QList<qint64> times = cut.outputTimesNs;
    times << times.last() + 1000000;
    const QByteArray text = AudioPacketCut::timestampsText(times);
    QFile file(m_bitmapTimestamps);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        fail(tr("Couldn't write %1").arg(m_bitmapTimestamps));
        return;
    }
    information(tr("Cutting bitmap subtitle track %1 (%2) by time,..").arg(track.trackId).arg(track.codecId));
    m_splitter->setKeepIntermediate(m_context.settings.keepIntermediate);
    m_splitter->splitSubtitles(m_context.settings.source, track.trackId,
                               QStringLiteral("subtitle_track%1.mks").arg(track.trackId), cut.parts,
                               m_context.folder);
}

void SubtitleStage::bitmapSplit(int state)
{
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    const SubtitleTrack &track = m_bitmapTracks.at(m_nextBitmap);
    const QStringList written = m_splitter->writtenFiles();
    if (state < 0 || written.size() != 1) {
        fail(tr("the cut of subtitle track %1 failed").arg(track.trackId));
        return;
    }
    m_bitmapFile = written.first();
    m_times->extractTracks(m_bitmapFile, {qMakePair(0, m_bitmapFile + QLatin1String(".times"))});
}

void SubtitleStage::bitmapChecked(int state)
{
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    const SubtitleTrack &track = m_bitmapTracks.at(m_nextBitmap);
    QFile file(m_bitmapFile + QLatin1String(".times"));
    // mkvextract ends the list with where the last packet ends.
    const int packets = state >= 0 && file.open(QIODevice::ReadOnly)
                            ? int(AudioPacketCut::readTimestamps(file.readAll()).size()) - 1
                            : -1;
    if (packets != m_plannedPackets) {
        fail(tr("the cut of subtitle track %1 holds %2 pictures, not the %3 planned")
                 .arg(track.trackId)
                 .arg(packets)
                 .arg(m_plannedPackets));
        return;
    }
    JobFiles &files = m_context.files;
    files.cutSubtitleFiles << m_bitmapFile;
    files.cutSubtitleTracks << track;
    files.cutSubtitleCues << m_plannedPackets;
    files.cutSubtitleTimestamps << m_bitmapTimestamps;
    ++m_nextBitmap;
    startNextBitmap();
}
