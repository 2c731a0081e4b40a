#include "job/subtitle_stage.h"

#include "cutting/chapter_cut.h"
#include "job/job_context.h"
#include "runners/mkv_chapter_extractor.h"
#include "runners/mkv_subtitle_extractor.h"
#include "subtitles/subtitle_cutter.h"

#include <QFile>
#include <QTimer>

namespace {

// Chapter lists are small; a larger one is not read.
constexpr qint64 s_maxChapterBytes = 4 * 1024 * 1024;

} // namespace

SubtitleStage::SubtitleStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("subtitles"), context, parent), m_extractor(new MkvSubtitleExtractor(this)),
      m_cutter(new SubtitleCutter(this)), m_chapterExtractor(new MkvChapterExtractor(this))
{
    connect(m_chapterExtractor, &ToolRunner::sendInfos, this, &SubtitleStage::information);
    connect(m_chapterExtractor, &ToolRunner::finished, this, &SubtitleStage::chaptersExtracted);
    connect(m_extractor, &ToolRunner::sendInfos, this, &SubtitleStage::information);
    connect(m_extractor, &ToolRunner::finished, this, &SubtitleStage::extracted);
    connect(m_cutter, &SubtitleCutter::sendInfos, this, &SubtitleStage::information);
    connect(m_cutter, &SubtitleCutter::message, &m_context.sink, &MessageSink::post);
    // The cutter ends inside its call; its end is taken from the event loop.
    connect(m_cutter, &SubtitleCutter::finished, this, &SubtitleStage::cut, Qt::QueuedConnection);
}

bool SubtitleStage::isTextTrack(const SubtitleTrack &track)
{
    const QString extension = MkvSubtitleExtractor::extensionFor(track.codecId);
    return extension == QLatin1String("srt") || extension == QLatin1String("ass") ||
           extension == QLatin1String("ssa");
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
    QStringList leftOut;
    for (const SubtitleTrack &track : qAsConst(m_context.source.subtitleTracks)) {
        if (isTextTrack(track))
            textTracks << track;
        else
            leftOut << QStringLiteral("%1 (%2)").arg(track.trackId).arg(track.codecId);
    }
    if (!leftOut.isEmpty()) {
        warning(QLatin1Char(' ') + tr("subtitle tracks that cannot be cut by time are left out: %1")
                                       .arg(leftOut.join(QLatin1String(", "))));
    }
    if (textTracks.isEmpty()) {
        QTimer::singleShot(0, this, &SubtitleStage::succeed);
        return;
    }
    information(tr("Extracting subtitle tracks,.."));
    m_running = m_extractor;
    m_extractor->extract(m_context.settings.source, textTracks, m_context.folder);
}

void SubtitleStage::abort()
{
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
        succeed();
        return;
    }
    // A cue that keeps less than one frame of the kept time would not be seen.
    const Rational rate = m_context.source.frameRate;
    m_cutter->setMinimumDuration(rate.isValid() ? double(rate.den) / double(rate.num) : 0.0);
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
        const int shortCues = m_cutter->shortCues().value(c);
        if (shortCues > 0)
            information(QLatin1Char(' ') +
                        tr("subtitle track %1: %2 cues keep less than a frame and are left out")
                            .arg(track.trackId)
                            .arg(shortCues));
    }
    succeed();
}
