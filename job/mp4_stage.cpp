/*
 * Writes the muxed Matroska file as MP4 on a worker thread and hands its result back to the
 * stage's own thread. run() starts the thread, and the writer reports progress and its end through
 * queued calls. written() joins the thread and ends the stage by the writer's result. m_cancel is
 * the one flag both threads share; stop() and the destructor set it.
 */
#include "job/mp4_stage.h"

#include "cutting/cut_plan.h"
#include "ffmpeg/decoder_log.h"
#include "ffmpeg/demuxer.h"
#include "ffmpeg/mp4_writer.h"
#include "job/job_services.h"

#include <QFileInfo>
#include <QMetaObject>

#include <new>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

// When the source says it was made; the Matroska cut is dated when it was muxed.
QString creationTimeOf(const QString &source)
{
    DecoderLog log;
    Demuxer demuxer;
    if (demuxer.open(source, log) < 0)
        return QString();
    const AVDictionaryEntry *entry = av_dict_get(demuxer.context()->metadata, "creation_time", nullptr, 0);
    return entry ? QString::fromUtf8(entry->value) : QString();
}

} // namespace

Mp4Stage::Mp4Stage(JobServices &job, const QString &muxedFile, const CutPlan &plan, QObject *parent)
    : JobStage(QStringLiteral("mp4"), job, parent), m_muxedFile(muxedFile), m_plan(plan)
{
}

// For 500 kept frames: 1 + 500 × 0.01 = 6.
double Mp4Stage::work() const
{
    // A stream copy in this process, about as fast as the mux.
    return 1.0 + m_plan.keptFrames * 0.01;
}

Mp4Stage::~Mp4Stage()
{
    // The writer is given m_cancel, so the join below waits for it to see the flag and return.
    m_cancel = true;
    if (m_worker.joinable())
        m_worker.join();
}

void Mp4Stage::run()
{
    // A thread left from an earlier run must be joined before m_worker is assigned again.
    if (m_worker.joinable())
        m_worker.join();
    m_cancel = false;
    // An output named "clip.MOV" gives "output.mov" in the job's folder and "MOV" in the message.
    m_file =
        m_job.pathInFolder(QStringLiteral("output.") + QFileInfo(m_job.settings.output).suffix().toLower());
    information(tr("Writing the cut as %1,..").arg(QFileInfo(m_job.settings.output).suffix().toUpper()));
    const QString input = m_muxedFile;
    const QString output = m_file;
    const QString source = m_job.settings.source;
    // The thread gets copies of the three paths, not the members.
    m_worker = std::thread([this, input, output, source] {
        // Stays Failed, with the error set below, when the writer throws bad_alloc.
        int result = int(Mp4Writer::Result::Failed);
        QString error;
        QStringList warnings;
        QString sampleEntry;
        // On this thread an exception would end the program.
        try {
            Mp4Writer writer(input, output);
            writer.setCancel(&m_cancel);
            writer.setProgress([this](int percent) {
                // Queued to the stage's thread, so that progressed is emitted there rather than on
                // the worker.
                QMetaObject::invokeMethod(
                    this, [this, percent] { emit progressed(percent / 100.0); }, Qt::QueuedConnection);
            });
            // The value is empty when the source cannot be opened or has no such entry.
            writer.setTag(QStringLiteral("creation_time"), creationTimeOf(source));
            result = int(writer.write());
            error = writer.error();
            warnings = writer.warnings();
            sampleEntry = writer.videoSampleEntry();
        } catch (const std::bad_alloc &) {
            error = QStringLiteral("out of memory");
        }
        QMetaObject::invokeMethod(
            this,
            [this, result, error, warnings, sampleEntry] { written(result, error, warnings, sampleEntry); },
            Qt::QueuedConnection);
    });
}

void Mp4Stage::stop()
{
    // The writer ends by itself, cancelled or done; its end ends the stage.
    m_cancel = true;
    // No thread is left to end the stage, so it ends now.
    if (!m_worker.joinable())
        finish(StageResult::aborted());
}

void Mp4Stage::written(int result, const QString &error, const QStringList &warnings,
                       const QString &sampleEntry)
{
    // This call is queued in the thread's last step, so the join waits at most for the thread to
    // return.
    if (m_worker.joinable())
        m_worker.join();
    for (const QString &text : warnings)
        warning(QLatin1Char(' ') + text);
    switch (Mp4Writer::Result(result)) {
    case Mp4Writer::Result::Written:
        information(QLatin1Char(' ') + tr("wrote %1 (video as %2)").arg(m_file, sampleEntry));
        succeed();
        break;
    case Mp4Writer::Result::Failed:
        fail(error);
        break;
    case Mp4Writer::Result::Cancelled:
        finish(StageResult::aborted());
        break;
    }
}
