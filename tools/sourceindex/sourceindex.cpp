// sourceindex [--frames] [--container-index] [--cache FILE] SOURCE
//   Recognises SOURCE's container by content, then indexes its first video stream in one pass and
//   prints how long it took. --frames prints every frame as ffprobe does with
//   "-show_entries packet=pts,dts,flags,size,pos -of csv=p=0": pts,dts,size,pos,flags.
//   --container-index lists the demuxer's own index instead (MP4: moov; no pts there), to time it.
//   --cache FILE loads the index from FILE when it belongs to SOURCE, else builds and saves it.
#include "common/container_recogniser.h"
#include "common/file_signature.h"
#include "ffmpeg/decoder_log.h"
#include "ffmpeg/demuxer.h"
#include "ffmpeg/source_index.h"
#include "ffmpeg/source_index_file.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

namespace {

// Prints the noTimestamp sentinel as "N/A", the way ffprobe writes a missing value, and any other
// value in decimal.
QString timestamp(qint64 value)
{
    return value == IndexedFrame::noTimestamp ? QStringLiteral("N/A") : QString::number(value);
}

// Reads the demuxer's own index of the first video stream without reading any packets. Exit codes:
// 2 when the file cannot be opened or has no video stream, 1 when the index is empty, 0 otherwise.
int containerIndex(const QString &path)
{
    DecoderLog log;
    Demuxer demuxer;
    if (demuxer.open(path, log) < 0)
        return 2;
    const int stream = demuxer.firstVideoStream();
    if (stream < 0)
        return 2;
    AVStream *video = demuxer.stream(stream);
    const int count = avformat_index_get_entries_count(video);
    qint64 keys = 0;
    qint64 bytes = 0;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry *entry = avformat_index_get_entry(video, i);
        // += binds looser than ?: and & binds tighter, so each entry with the key flag adds 1.
        // Example: three entries flagged key, none and key, with sizes 100, 50 and 70, print 3
        // entries, 2 key, 220 bytes.
        keys += entry->flags & AVINDEX_KEYFRAME ? 1 : 0;
        bytes += entry->size;
    }
    std::printf("container index: %d entries, %lld key, %lld bytes, nb_frames %lld\n", count, keys, bytes,
                static_cast<long long>(video->nb_frames));
    return count > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    DecoderLog::install();
    // mid(1) drops the program name. removeAll then takes every copy of a flag, so flags may stand
    // anywhere and may repeat.
    QStringList arguments = application.arguments().mid(1);
    const bool printFrames = arguments.removeAll(QStringLiteral("--frames")) > 0;
    const bool fromContainer = arguments.removeAll(QStringLiteral("--container-index")) > 0;
    QString cache;
    // --cache counts only with a value after it; otherwise it stays in the list and the size check
    // below prints the usage. The value is taken before the flag so that cacheAt still points at
    // the flag.
    const int cacheAt = arguments.indexOf(QStringLiteral("--cache"));
    if (cacheAt >= 0 && cacheAt + 1 < arguments.size()) {
        cache = arguments.takeAt(cacheAt + 1);
        arguments.removeAt(cacheAt);
    }
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: sourceindex [--frames] [--container-index] [--cache FILE] SOURCE\n");
        return 2;
    }
    const QString path = arguments.first();
    QElapsedTimer timer;
    timer.start();
    // Recognition is timed on its own and the timer is then restarted, so the later times leave it
    // out.
    const ContainerRecognition container = ContainerRecogniser::recogniseFile(path);
    std::fprintf(stderr, "container: %s (%.3f ms)\n", qPrintable(container.description),
                 timer.nsecsElapsed() / 1e6);
    timer.restart();
    if (fromContainer) {
        const int result = containerIndex(path);
        std::fprintf(stderr, "container index read in %.3f s\n", timer.nsecsElapsed() / 1e9);
        return result;
    }

    SourceIndex index;
    bool loaded = false;
    std::optional<FileSignature> signature;
    // The signature is computed only when a cache is named. Without a signature, load is never
    // tried and the message then carries an empty reason.
    if (!cache.isEmpty()) {
        signature = FileSignature::of(path);
        QString why;
        if (signature)
            if (std::optional<SourceIndex> saved = SourceIndexFile::load(cache, *signature, &why)) {
                index = std::move(*saved);
                loaded = true;
            }
        if (!loaded)
            std::fprintf(stderr, "cache not used: %s\n", qPrintable(why));
    }
    // A fresh build runs only when nothing was loaded; any status but Done ends with exit code 1.
    if (!loaded && index.build(path) != SourceIndex::Status::Done) {
        std::fprintf(stderr, "sourceindex: %s\n", qPrintable(index.error()));
        return 1;
    }
    // The time is taken before saving, so the figure printed covers loading or building but not
    // writing the cache.
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Only a fresh build is saved, and only with a signature to tie it to SOURCE. A failed save is
    // reported but does not change the exit code.
    if (!cache.isEmpty() && !loaded && signature) {
        QString error;
        if (!SourceIndexFile::save(cache, index, *signature, &error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
    }
    // The summary goes to stderr so that stdout holds only the --frames list.
    std::fprintf(stderr,
                 "%s %s: %zu frames, time base %s, first key frame %lld, leading %lld, start pts %s, "
                 "%zu timestamp jumps, %.3f s\n",
                 loaded                                              ? "loaded"
                 : index.reading() == SourceIndex::Reading::MovieBox ? "indexed from the movie box"
                                                                     : "indexed from the packets",
                 qPrintable(index.containerName()), index.frames().size(),
                 qPrintable(index.timeBase().text()), static_cast<long long>(index.firstKeyFrame()),
                 static_cast<long long>(index.leadingFrames()), qPrintable(timestamp(index.startPts())),
                 index.jumps().size(), seconds);
    // ffprobe's order and spelling: pts, dts, size, pos, flags (key, discard).
    if (printFrames)
        for (const IndexedFrame &frame : index.frames())
            std::printf(
                "%s,%s,%d,%s,%c%c\n", qPrintable(timestamp(frame.pts)), qPrintable(timestamp(frame.dts)),
                frame.size, frame.position < 0 ? "N/A" : qPrintable(QString::number(frame.position)),
                frame.flags & IndexedFrame::Key ? 'K' : '_', frame.flags & IndexedFrame::Discard ? 'D' : '_');
    return 0;
}
