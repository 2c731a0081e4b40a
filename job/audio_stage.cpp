#include "job/audio_stage.h"

#include "job/job_context.h"
#include "runners/mkv_split_caller.h"

#include <QTimer>

AudioStage::AudioStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("audio"), context, parent), m_splitter(new MkvSplitCaller(this))
{
    connect(m_splitter, &ToolRunner::sendInfos, this, &AudioStage::information);
    connect(m_splitter, &ToolRunner::progress, this,
            [this](int percent) { emit progressed(percent / 100.0); });
    connect(m_splitter, &ToolRunner::finished, this, &AudioStage::cutFinished);
}

double AudioStage::work() const
{
    return m_context.source.audioFormat.isEmpty() ? 0.1 : 1.0 + m_context.plan.keptFrames * 0.005;
}

void AudioStage::start()
{
    if (m_context.source.audioFormat.isEmpty()) {
        // mkvmerge refuses a cut without any track; a source without audio goes on without one.
        information(QLatin1Char(' ') + tr("no audio track, nothing to cut,.."));
        QTimer::singleShot(0, this, &AudioStage::succeed);
        return;
    }
    information(tr("Calling audio cutter,.."));
    const QString output = m_context.pathInFolder(QStringLiteral("audio.mkv"));
    m_context.files.audioFile = MkvSplitCaller::audioCutFile(output, m_context.folder);
    m_splitter->setKeepIntermediate(true);
    m_splitter->split(m_context.settings.source, output, m_context.plan.audioCuts, m_context.folder, true);
}

void AudioStage::abort()
{
    abortRunning(m_splitter);
}

void AudioStage::cutFinished(int state)
{
    information(tr("mkvAudioCut finished,.."));
    if (state < 0) {
        fail(tr("mkv split caller failed"));
        return;
    }
    const QStringList files = m_splitter->writtenFiles();
    m_context.files.audioSplitFiles = files;
    information(QLatin1Char(' ') + tr("audio splitter created the following files:"));
    for (int i = 0; i < files.size(); ++i)
        information(QLatin1String("  ") + tr("%1: %2").arg(QString::number(i + 1), files.at(i)));
    succeed();
}
