#include "verify/media_index.h"

#include "verify/av_pointers.h"
#include "verify/decoder_log.h"
#include "verify/fast_hash.h"
#include "verify/nal_units.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <memory>

namespace {

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QString typeName(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return QStringLiteral("video");
    case AVMEDIA_TYPE_AUDIO:
        return QStringLiteral("audio");
    case AVMEDIA_TYPE_SUBTITLE:
        return QStringLiteral("subtitles");
    default:
        return QStringLiteral("other");
    }
}

} // namespace

bool MediaIndex::read(const QString &path, const std::atomic<bool> &abort)
{
    DecoderLog log;
    AVFormatContext *opened = avformat_alloc_context();
    if (!opened) {
        m_error = QStringLiteral("Out of memory");
        return false;
    }
    log.attach(opened);
    int result = avformat_open_input(&opened, path.toUtf8().constData(), nullptr, nullptr);
    if (result < 0) {
        m_error = QStringLiteral("Cannot open %1: %2").arg(path, errorText(result));
        return false;
    }
    FormatPointer format(opened);
    result = avformat_find_stream_info(format.get(), nullptr);
    if (result < 0) {
        m_error = QStringLiteral("Cannot read the streams of %1: %2").arg(path, errorText(result));
        return false;
    }

    m_videoStream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_videoStream < 0) {
        m_error = QStringLiteral("%1 has no video track").arg(path);
        return false;
    }
    const AVStream *video = format->streams[m_videoStream];
    if (video->codecpar->codec_id != AV_CODEC_ID_H264) {
        m_error = QStringLiteral("The video of %1 is not H.264").arg(path);
        return false;
    }
    m_timeBaseNum = video->time_base.num;
    m_timeBaseDen = video->time_base.den;
    const int lengthSize = avcLengthSize(video->codecpar->extradata, video->codecpar->extradata_size);

    QVector<int> streamEntry(int(format->nb_streams), -1);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream *stream = format->streams[i];
        Stream entry;
        entry.index = int(i);
        entry.type = typeName(stream->codecpar->codec_type);
        streamEntry[int(i)] = m_streams.size();
        m_streams << entry;
    }
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVChapter *chapter = format->chapters[i];
        const AVDictionaryEntry *title = av_dict_get(chapter->metadata, "title", nullptr, 0);
        m_chapters << Chapter{av_rescale_q(chapter->start, chapter->time_base, AVRational{1, 1000000000}),
                              av_rescale_q(chapter->end, chapter->time_base, AVRational{1, 1000000000}),
                              title ? QString::fromUtf8(title->value) : QString()};
    }

    PacketPointer packet(av_packet_alloc());
    while (!abort) {
        result = av_read_frame(format.get(), packet.get());
        if (result == AVERROR_EOF)
            break;
        if (result < 0) {
            m_error = QStringLiteral("Cannot read %1: %2").arg(path, errorText(result));
            return false;
        }
        const AVStream *stream = format->streams[packet->stream_index];
        const qint64 pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->stream_index == m_videoStream) {
            Frame frame;
            frame.pts = pts;
            frame.duration = packet->duration;
            frame.key = packet->flags & AV_PKT_FLAG_KEY;
            frame.slices = MediaIndex::sliceHash(packet->data, packet->size, lengthSize, &frame.idr);
            frame.decodeIndex = m_frames.size();
            m_frames << frame;
        }
        Stream &entry = m_streams[streamEntry.value(packet->stream_index)];
        const qint64 startNs = av_rescale_q(pts, stream->time_base, AVRational{1, 1000000000});
        const qint64 endNs =
            av_rescale_q(pts + packet->duration, stream->time_base, AVRational{1, 1000000000});
        if (entry.packets == 0 || startNs < entry.startNs) {
            entry.startNs = startNs;
            if (entry.packets == 0)
                entry.firstDurationNs = endNs - startNs;
        }
        entry.endNs = entry.packets == 0 ? endNs : qMax(entry.endNs, endNs);
        ++entry.packets;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            entry.cues << Cue{startNs, qMax(startNs, endNs)};
        av_packet_unref(packet.get());
    }
    if (abort) {
        m_error = QStringLiteral("Aborted");
        return false;
    }
    const QStringList errors = log.take();
    if (!errors.isEmpty()) {
        m_error = QStringLiteral("Reading %1 reported: %2").arg(path, errors.first());
        return false;
    }

    std::stable_sort(m_frames.begin(), m_frames.end(),
                     [](const Frame &a, const Frame &b) { return a.pts < b.pts; });
    for (int i = 0; i < m_frames.size(); ++i) {
        if (m_displayIndex.contains(m_frames.at(i).pts)) {
            m_error = QStringLiteral("Video frames %1 and %2 of %3 share the timestamp %4 ms")
                          .arg(m_displayIndex.value(m_frames.at(i).pts))
                          .arg(i)
                          .arg(path)
                          .arg(toNanoseconds(m_frames.at(i).pts) / 1e6);
            return false;
        }
        m_displayIndex.insert(m_frames.at(i).pts, i);
        if (m_frames.at(i).key)
            m_keyFrames << i;
    }
    if (m_frames.isEmpty()) {
        m_error = QStringLiteral("%1 has no video frames").arg(path);
        return false;
    }
    return true;
}

int MediaIndex::keyFrameAtOrBefore(int displayIndex) const
{
    const auto after = std::upper_bound(m_keyFrames.cbegin(), m_keyFrames.cend(), displayIndex);
    return after == m_keyFrames.cbegin() ? -1 : *(after - 1);
}

int MediaIndex::keyFrameAfter(int displayIndex) const
{
    const auto after = std::upper_bound(m_keyFrames.cbegin(), m_keyFrames.cend(), displayIndex);
    return after == m_keyFrames.cend() ? m_frames.size() : *after;
}

qint64 MediaIndex::toNanoseconds(qint64 pts) const
{
    return av_rescale_q(pts, AVRational{m_timeBaseNum, m_timeBaseDen}, AVRational{1, 1000000000});
}

qint64 MediaIndex::frameDurationNs(int displayIndex) const
{
    if (displayIndex + 1 < m_frames.size())
        return toNanoseconds(m_frames.at(displayIndex + 1).pts) -
               toNanoseconds(m_frames.at(displayIndex).pts);
    return toNanoseconds(m_frames.at(displayIndex).duration);
}

QByteArray MediaIndex::sliceHash(const uint8_t *data, int size, int lengthSize, bool *idr)
{
    FastHash hash;
    *idr = false;
    const int damaged = forEachNalUnit(data, size, lengthSize, [&hash, idr](const uint8_t *nal, int nalSize) {
        const int type = nalSize > 0 ? nal[0] & 0x1f : 0;
        if (type >= 1 && type <= 5)
            hash.addData(reinterpret_cast<const char *>(nal), nalSize);
        *idr = *idr || type == 5;
    });
    // A damaged length: the rest is hashed so that it cannot equal an intact picture.
    if (damaged >= 0)
        hash.addData(reinterpret_cast<const char *>(data + damaged), size - damaged);
    return hash.result();
}
