#include "ffmpeg/source_index.h"

#include "common/container_recogniser.h"
#include "ffmpeg/av_error.h"
#include "ffmpeg/decoder_log.h"
#include "ffmpeg/demuxer.h"
#include "ffmpeg/movie_index_input.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QCoreApplication>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SourceIndex", text);
}

int interrupted(void *abort)
{
    return static_cast<const std::atomic<bool> *>(abort)->load(std::memory_order_relaxed) ? 1 : 0;
}

constexpr qint64 progressStep = 4 * 1024 * 1024;

// FFmpeg's demuxer for a container; none for what is not read.
const char *demuxerFor(ContainerKind kind)
{
    switch (kind) {
    case ContainerKind::Matroska:
    case ContainerKind::WebM:
        return "matroska";
    case ContainerKind::IsoMedia:
        return "mov";
    case ContainerKind::MpegTs:
    case ContainerKind::M2ts:
        return "mpegts";
    case ContainerKind::Unknown:
        break;
    }
    return nullptr;
}

} // namespace

void SourceIndex::clear()
{
    *this = SourceIndex();
}

SourceIndex::Status SourceIndex::fail(const QString &error)
{
    clear();
    m_error = error;
    return Status::Failed;
}

SourceIndex::Status SourceIndex::aborted()
{
    clear();
    return Status::Aborted;
}

SourceIndex::Status SourceIndex::build(const QString &path, const Progress &progress,
                                       const std::atomic<bool> *abort)
{
    // The content decides which of FFmpeg's demuxers reads the file, never its name or FFmpeg's
    // guess: a transport stream cut without its first packets probes as raw H.264.
    const ContainerRecognition container = ContainerRecogniser::recogniseFile(path);
    const char *format = demuxerFor(container.kind);
    if (!format)
        return fail(
            tr("the container of %1 is not one that can be cut (%2)").arg(path, container.description));
    // MP4/MOV: the movie box places every frame, and the samples need not be read. Anything that
    // does not check out on the way is read packet by packet instead.
    if (container.kind == ContainerKind::IsoMedia && !container.fragmented &&
        MovieIndexInput::placesEverySample(path)) {
        const Status status = read(path, format, Reading::MovieBox, progress, abort);
        if (status != Status::Failed)
            return status;
    }
    return read(path, format, Reading::Packets, progress, abort);
}

SourceIndex::Status SourceIndex::read(const QString &path, const char *format, Reading reading,
                                      const Progress &progress, const std::atomic<bool> *abort)
{
    clear();
    m_reading = reading;
    DecoderLog log;
    MovieIndexInput input; // outlives the demuxer that reads through it
    Demuxer demuxer;
    const bool movieBox = reading == Reading::MovieBox;
    if (movieBox && !input.open(path))
        return fail(tr("%1 cannot be opened").arg(path));
    int result = demuxer.open(path, log, format, movieBox ? input.context() : nullptr);
    if (result < 0)
        return fail(tr("%1 cannot be opened (%2)").arg(path, avErrorText(result)));
    AVFormatContext *context = demuxer.context();
    if (abort)
        context->interrupt_callback = AVIOInterruptCB{&interrupted, const_cast<std::atomic<bool> *>(abort)};
    // A transport stream names its streams only as their packets come: the start is probed for
    // them (a few MB, a few pictures decoded), as every tool that reads one does.
    if (context->ctx_flags & AVFMTCTX_NOHEADER) {
        result = demuxer.findStreamInfo();
        if (abort && abort->load())
            return aborted();
        if (result < 0)
            return fail(tr("the streams of %1 cannot be found (%2)").arg(path, avErrorText(result)));
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *any = context->streams[i];
        const AVMediaType type = any->codecpar->codec_type;
        if (any->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        const IndexedStream::Kind kind = type == AVMEDIA_TYPE_VIDEO   ? IndexedStream::Kind::Video
                                         : type == AVMEDIA_TYPE_AUDIO ? IndexedStream::Kind::Audio
                                                                      : IndexedStream::Kind::Subtitles;
        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE)
            m_streams.push_back({kind, QString::fromUtf8(avcodec_get_name(any->codecpar->codec_id))});
    }
    m_streamIndex = demuxer.firstVideoStream();
    if (m_streamIndex < 0)
        return fail(tr("%1 has no video stream").arg(path));
    const AVStream *stream = demuxer.stream(m_streamIndex);
    m_timeBase = Rational(stream->time_base.num, stream->time_base.den);
    if (!m_timeBase.isValid())
        return fail(tr("the video stream of %1 has no time base").arg(path));
    m_codecId = stream->codecpar->codec_id;
    m_width = stream->codecpar->width;
    m_height = stream->codecpar->height;
    size_t matrixSize = 0;
    if (const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
        matrix && matrixSize >= 9 * sizeof(int32_t))
        m_rotation = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    m_containerName = QString::fromUtf8(context->iformat->name);
    demuxer.readOnly(m_streamIndex);
    const qint64 declaredFrames = stream->nb_frames;
    const qint64 movieFrames = movieBox ? avformat_index_get_entries_count(stream) : 0;
    if (movieBox) {
        // The movie box must have placed every frame of the stream, and nothing but their data may
        // be left to read.
        if (m_containerName != QLatin1String("mov,mp4,m4a,3gp,3g2,mj2") || movieFrames <= 0 ||
            movieFrames != declaredFrames)
            return fail(tr("the movie box of %1 does not place every frame").arg(path));
        input.skipSamples();
        // No parser may look into the zeros: the key flags are the movie's sync samples (stss), and
        // every time stands in the box, none to fill in.
        context->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    }

    // Room for the frames the header announces (none for Matroska or a transport stream).
    if (stream->nb_frames > 0)
        m_frames.reserve(size_t(std::min<qint64>(stream->nb_frames, maximumFrames())));
    const qint64 total = context->pb ? qMax<qint64>(avio_size(context->pb), 0) : 0;
    qint64 reported = 0;
    PacketPointer packet(av_packet_alloc());
    if (!packet)
        return fail(tr("out of memory"));
    while ((result = demuxer.read(packet.get())) >= 0) {
        const AVPacket &read = *packet;
        if (read.stream_index == m_streamIndex) {
            if (qint64(m_frames.size()) >= maximumFrames())
                return fail(tr("%1 has more than %2 frames").arg(path).arg(maximumFrames()));
            IndexedFrame frame;
            frame.pts = read.pts;
            frame.dts = read.dts;
            frame.position = read.pos;
            frame.size = read.size;
            frame.flags = (read.flags & AV_PKT_FLAG_KEY ? quint32(IndexedFrame::Key) : 0u) |
                          (read.flags & AV_PKT_FLAG_CORRUPT ? quint32(IndexedFrame::Corrupt) : 0u) |
                          (read.flags & AV_PKT_FLAG_DISCARD ? quint32(IndexedFrame::Discard) : 0u);
            noteJump(frame.dts);
            m_frames.push_back(frame);
        }
        av_packet_unref(packet.get());
        if (progress && context->pb && avio_tell(context->pb) - reported >= progressStep) {
            reported = avio_tell(context->pb);
            progress(reported, total);
        }
        if (abort && abort->load(std::memory_order_relaxed))
            return aborted();
    }
    if (abort && abort->load())
        return aborted();
    if (result != AVERROR_EOF) {
        const QStringList lines = log.take();
        return fail(tr("%1 cannot be read after %2 frames (%3)")
                        .arg(path)
                        .arg(m_frames.size())
                        .arg(lines.isEmpty() ? avErrorText(result) : lines.join(QLatin1String("; "))));
    }
    if (m_frames.empty())
        return fail(tr("the video stream of %1 has no frames").arg(path));
    if (movieBox && qint64(m_frames.size()) != movieFrames)
        return fail(tr("the movie box of %1 places %2 frames, %3 were read")
                        .arg(path)
                        .arg(movieFrames)
                        .arg(m_frames.size()));
    // An MP4/MOV cut short (a download or a copy that stopped): FFmpeg reads what is there and ends
    // quietly, but the frames the movie box places and the file lacks must not go unnoticed.
    if (format == QLatin1String("mov") && qint64(m_frames.size()) < declaredFrames)
        return fail(tr("%1 ends early: its movie box places %2 frames, the file holds %3")
                        .arg(path)
                        .arg(declaredFrames)
                        .arg(m_frames.size()));
    if (progress)
        progress(total > 0 || !context->pb ? total : avio_tell(context->pb), total);
    m_frames.shrink_to_fit();
    derive();
    return Status::Done;
}

void SourceIndex::noteJump(qint64 dts)
{
    if (dts == IndexedFrame::noTimestamp)
        return;
    const qint64 limit = qint64(jumpSeconds()) * m_timeBase.den / m_timeBase.num;
    if (m_lastDts != IndexedFrame::noTimestamp && (dts <= m_lastDts || dts - m_lastDts > limit))
        m_jumps.push_back({qint64(m_frames.size()), m_lastDts, dts});
    m_lastDts = dts;
}

bool SourceIndex::assign(int streamIndex, Rational timeBase, int codecId, int width, int height,
                         const QString &containerName, std::vector<IndexedFrame> frames,
                         std::vector<TimestampJump> jumps)
{
    clear();
    if (!timeBase.isValid() || frames.empty() || qint64(frames.size()) > maximumFrames())
        return false;
    for (const TimestampJump &jump : jumps)
        if (jump.frame <= 0 || jump.frame >= qint64(frames.size()))
            return false;
    m_streamIndex = streamIndex;
    m_timeBase = timeBase;
    m_codecId = codecId;
    m_width = width;
    m_height = height;
    m_containerName = containerName;
    m_frames = std::move(frames);
    m_jumps = std::move(jumps);
    derive();
    return true;
}

void SourceIndex::derive()
{
    const auto shownAt = [this](qint32 index) {
        const IndexedFrame &frame = m_frames[size_t(index)];
        return frame.pts != IndexedFrame::noTimestamp ? frame.pts : frame.dts;
    };
    m_displayOrder.resize(m_frames.size());
    for (size_t i = 0; i < m_frames.size(); ++i)
        m_displayOrder[i] = qint32(i);
    // Stable: frames shown at the same time keep their decoding order.
    std::stable_sort(m_displayOrder.begin(), m_displayOrder.end(),
                     [&shownAt](qint32 a, qint32 b) { return shownAt(a) < shownAt(b); });

    m_startPts = IndexedFrame::noTimestamp;
    for (const IndexedFrame &frame : m_frames)
        if (frame.pts != IndexedFrame::noTimestamp &&
            (m_startPts == IndexedFrame::noTimestamp || frame.pts < m_startPts))
            m_startPts = frame.pts;

    const auto key = std::find_if(m_frames.begin(), m_frames.end(),
                                  [](const IndexedFrame &frame) { return frame.isKey(); });
    m_firstKeyFrame = key == m_frames.end() ? -1 : qint64(key - m_frames.begin());
    m_leadingFrames = 0;
    if (m_firstKeyFrame >= 0 && key->pts != IndexedFrame::noTimestamp) {
        // They follow it in decoding order up to the next key frame.
        const auto next =
            std::find_if(key + 1, m_frames.end(), [](const IndexedFrame &frame) { return frame.isKey(); });
        m_leadingFrames = std::count_if(key + 1, next, [&key](const IndexedFrame &frame) {
            return frame.pts != IndexedFrame::noTimestamp && frame.pts < key->pts;
        });
    }
}
