#include "job/subtitle_stage.h"

#include "cutting/audio_packet_cut.h"
#include "cutting/chapter_cut.h"
#include "job/bitmap_subtitle_cut.h"
#include "job/job_context.h"
#include "runners/mkv_chapter_extractor.h"
#include "runners/mkv_split_caller.h"
#include "runners/mkv_subtitle_extractor.h"
#include "runners/mkv_time_extractor.h"
#include "subtitles/subtitle_cutter.h"

#include <QFile>
#include <QTimer>

namespace {

// Chapter lists are small; a larger one is not read.
constexpr qint64 s_maxChapterBytes = 4 * 1024 * 1024;

} // namespace

SubtitleStage::SubtitleStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("subtitles"), context, parent), m_extractor(new MkvSubtitleExtractor(this)),
      m_cutter(new SubtitleCutter(this)), m_splitter(new MkvSplitCaller(this)),
      m_times(new MkvTimeExtractor(this)), m_chapterExtractor(new MkvChapterExtractor(this))
{
    connect(m_chapterExtractor, &ToolRunner::sendInfos, this, &SubtitleStage::information);
    connect(m_chapterExtractor, &ToolRunner::finished, this, &SubtitleStage::chaptersExtracted);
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

bool SubtitleStage::isTextTrack(const SubtitleTrack &track)
{
    return SubtitleTrack::isText(track.codecId);
}

void SubtitleStage::start()
{
    m_context.files.chaptersFile.clear();
    m_running = m_chapterExtractor;
    m_chapterExtractor->extract(m_context.settings.source,
                                m_context.pathInFolder(QStringLiteral("source_chapters.xml")));
}

void SubtitleStage::chaptersExtracted(int state)
{
    m_running = nullptr;
    if (aborting()) {
        finish(StageResult::aborted());
        return;
    }
    if (state < 0) {
        fail(tr("the chapters of the source cannot be read"));
        return;
    }
    // A source without chapters leaves no file.
    QFile file(m_context.pathInFolder(QStringLiteral("source_chapters.xml")));
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly) || file.size() > s_maxChapterBytes) {
            fail(tr("the chapters of the source cannot be read: %1").arg(file.fileName()));
            return;
        }
        QString error;
        const QByteArray cut = ChapterCut::cut(file.readAll(), m_context.plan.times, &error);
        if (!error.isEmpty()) {
            fail(tr("the chapters of the source cannot be read: %1").arg(error));
            return;
        }
        if (cut.isEmpty()) {
            information(QLatin1Char(' ') + tr("no chapter lies in the kept times"));
        } else {
            QFile own(m_context.pathInFolder(QStringLiteral("chapters.xml")));
            if (!own.open(QIODevice::WriteOnly | QIODevice::Truncate) || own.write(cut) != cut.size()) {
                fail(tr("Couldn't write %1").arg(own.fileName()));
                return;
            }
            m_context.files.chaptersFile = own.fileName();
            information(QLatin1Char(' ') + tr("chapters cut to the kept times: %1").arg(own.fileName()));
        }
    }
    startSubtitles();
}

void SubtitleStage::startSubtitles()
{
    QList<SubtitleTrack> textTracks;
    m_bitmapTracks.clear();
    m_nextBitmap = 0;
    JobFiles &files = m_context.files;
    files.cutSubtitleFiles.clear();
    files.cutSubtitleTracks.clear();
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
    m_running = m_extractor;
    m_extractor->extract(m_context.settings.source, textTracks, m_context.folder);
}

void SubtitleStage::abort()
{
    if (m_splitter->isRunning())
        abortRunning(m_splitter);
    else if (m_times->isRunning())
        abortRunning(m_times);
    else
        abortRunning(m_running);
}

void SubtitleStage::extracted(int state)
{
    m_running = nullptr;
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
    // A cue that keeps less than one frame of the kept time would not be seen.
    const Rational rate = m_context.source.frameRate;
    m_cutter->setMinimumDuration(rate.isValid() ? double(rate.den) / double(rate.num) : 0.0);
    m_cutter->cutSubtitles(files.extractedSubtitleFiles, m_context.plan.times, m_context.folder);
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
    for (int c = 0; c < files.cutSubtitleFiles.size(); ++c) {
        const QString &cutFile = files.cutSubtitleFiles.at(c);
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
        files.cutSubtitleTimestamps << QString();
        const int shortCues = m_cutter->shortCues().value(c);
        if (shortCues > 0)
            information(QLatin1Char(' ') +
                        tr("subtitle track %1: %2 cues keep less than a frame and are left out")
                            .arg(track.trackId)
                            .arg(shortCues));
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
    files.cutSubtitleTimestamps << m_bitmapTimestamps;
    ++m_nextBitmap;
    startNextBitmap();
}
