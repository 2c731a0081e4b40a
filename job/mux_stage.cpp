#include "job/mux_stage.h"

#include "cutting/parameter_set_repeater.h"
#include "job/job_context.h"
#include "runners/mkv_merger.h"

MuxStage::MuxStage(JobContext &context, QObject *parent)
    : JobStage(QStringLiteral("mux"), context, parent), m_merger(new MkvMerger(this))
{
    connect(m_merger, &ToolRunner::sendInfos, this, &MuxStage::information);
    connect(m_merger, &ToolRunner::progress, this, [this](int percent) { emit progressed(percent / 100.0); });
    connect(m_merger, &ToolRunner::finished, this, &MuxStage::merged);
}

double MuxStage::work() const
{
    return 1.0 + m_context.plan.keptFrames * 0.01;
}

void MuxStage::start()
{
    JobFiles &files = m_context.files;
    files.videoFiles.clear();
    const QList<PlanPiece> &pieces = m_context.plan.pieces;
    for (int i = 0; i < pieces.size(); ++i) {
        files.videoFiles << (pieces.at(i).kind == PlanPiece::Kind::Copy ? files.rawVideoFiles.value(i)
                                                                        : files.encodedFiles.value(i));
    }
    // Every key frame of the output must decode on its own, also after a seek from an edge.
    for (const QString &file : qAsConst(files.videoFiles)) {
        int inserted = 0;
        QString error;
        if (!ParameterSetRepeater::process(file, &inserted, &error)) {
            fail(error);
            return;
        }
        if (inserted > 0)
            information(QLatin1Char(' ') +
                        tr("parameter sets repeated before %1 key frames of %2").arg(inserted).arg(file));
    }
    information(QStringLiteral("cleanUpAndMerge,..."));
    information(QLatin1Char(' ') + tr("video file count: %1").arg(files.videoFiles.size()));
    information(QLatin1Char(' ') + tr("audio file count: %1").arg(files.audioSplitFiles.size()));
    information(QLatin1Char(' ') + tr("subtitle file count: %1").arg(files.cutSubtitleFiles.size()));
    if (files.videoFiles.size() == 1) {
        information(QLatin1Char(' ') + tr("audio file: %1").arg(files.audioFile));
        information(QLatin1Char(' ') + tr("Muxing audio&video(1),.."));
    } else {
        information(QLatin1Char(' ') + tr("Muxing audio&video(2),.."));
    }
    files.muxedFile = m_context.pathInFolder(QStringLiteral("output.mkv"));
    m_merger->setSubtitleTracks(files.cutSubtitleTracks);
    m_merger->setVideoTrack(m_context.source.videoTrack);
    m_merger->merge(files.videoFiles, files.audioSplitFiles, files.cutSubtitleFiles, files.muxedFile,
                    m_context.source.fps(), m_context.scanOrder() != QLatin1String("progressive"),
                    m_context.interlacedFields());
}

void MuxStage::abort()
{
    abortRunning(m_merger);
}

void MuxStage::merged(int state)
{
    information(tr("mkvMerge finished,.."));
    if (state < 0) {
        fail(tr("mkv merger failed"));
        return;
    }
    succeed();
}
