#include "job/job_room.h"

#include "common/file_system.h"
#include "common/source_info.h"
#include "cutting/cut_plan.h"
#include "ffmpeg/mp4_track_check.h"
#include "job/job_services.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The source's bytes a planned output takes: its kept share, and a group of pictures more at
// each edge for the pieces that start before a cut.
qint64 keptBytes(const SourceInfo &source, const CutPlan &plan, int cuts)
{
    const qint64 sourceBytes = QFileInfo(source.path).size();
    const int frames = std::max(1, source.frameCount);
    const int groups = std::max(1, int(source.keyFrames.size()));
    const qint64 kept = sourceBytes * std::min(plan.keptFrames, frames) / frames;
    const qint64 edges = 2 * qint64(cuts) * (sourceBytes / groups);
    return std::min(sourceBytes, kept + edges);
}

// The refusal when folder has less than needed bytes free.
QString lack(const QString &folder, qint64 needed)
{
    const std::optional<qint64> available = availableBytes(folder);
    if (!available || *available >= needed)
        return QString();
    return QCoreApplication::translate("JobRoom",
                                       "no space left on %1: the job needs about %2 there, %3 are free.")
        .arg(folder, byteSizeText(needed), byteSizeText(*available));
}

} // namespace

QString lackOfRoom(const JobServices &job, const SourceInfo &source, const CutPlan &plan)
{
    const qint64 kept = keptBytes(source, plan, int(job.settings.cuts.size()));
    const qint64 margin = kept / 20 + MiB;
    const QString output = QFileInfo(job.settings.output).absolutePath();
    // The window's jobs come here without the command line's checks: a folder that takes no file is
    // refused now, not when the output is delivered.
    if (::access(QFile::encodeName(output).constData(), W_OK) != 0)
        return QCoreApplication::translate("JobRoom", "The output folder %1 cannot be written: %2")
            .arg(output, QString::fromLocal8Bit(std::strerror(errno)));
    const bool together = onSameFileSystem(job.folder, output);
    // Together, the finished file is moved, not copied: the job's folder holds all there is. An MP4
    // output is written beside the Matroska cut it comes from.
    const int copies = mp4FlavourOf(job.settings.output) ? 4 : 3;
    const QString inFolder = lack(QFileInfo(job.folder).absolutePath(), copies * kept + margin);
    if (!inFolder.isEmpty() || together)
        return inFolder;
    return lack(output, kept + margin);
}

QString fullFolder(const JobServices &job)
{
    QStringList folders;
    if (!job.folder.isEmpty())
        folders << QFileInfo(job.folder).absolutePath();
    if (!job.settings.output.isEmpty())
        folders << QFileInfo(job.settings.output).absolutePath();
    for (const QString &folder : folders) {
        const std::optional<qint64> available = availableBytes(folder);
        if (available && *available < MiB)
            return QCoreApplication::translate("JobRoom", "no space left on %1").arg(folder);
    }
    return QString();
}
