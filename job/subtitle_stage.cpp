#include "job/subtitle_stage.h"

#include "job/job_context.h"
#include "runners/mkv_subtitle_extractor.h"
#include "subtitles/subtitle_cutter.h"

#include <QTimer>

SubtitleStage::SubtitleStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("subtitles"), context, parent), m_extractor(new MkvSubtitleExtractor(this)),
      m_cutter(new SubtitleCutter(this))
{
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
    QStringList leftOut;
    for (const SubtitleTrack &track : qAsConst(m_context.source.subtitleTracks)) {
        const QString extension = MkvSubtitleExtractor::extensionFor(track.codecId);
        if (extension == QLatin1String("srt") || extension == QLatin1String("ass") ||
            extension == QLatin1String("ssa"))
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
    m_extractor->extract(m_context.settings.source, textTracks, m_context.folder);
}

void SubtitleStage::abort()
{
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
        succeed();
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
    }
    succeed();
}
