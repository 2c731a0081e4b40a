/*
 * Reads a file once through the demuxer and indexes its H.264 video frames and the extent of its
 * streams, without decoding. read() walks the packets in file order. Each video packet becomes a
 * Frame with two hashes: one of its slices, and one of the parameter sets in force, which
 * ParameterSetsInForce builds from the codec private data and then from each packet in turn. Timed
 * packets widen their stream's start and end. After the walk the frames are sorted into display
 * order, indexed by timestamp and by key frame, and tested against the track's average rate. The
 * time queries rely on a successful read(), which guarantees at least one frame.
 */
#include "verify/media_index.h"

#include "codec/h264_codec.h"
#include "codec/h264_syntax.h"
#include "codec/nal_walker.h"
#include "ffmpeg/av_error.h"
#include "ffmpeg/av_pointers.h"
#include "ffmpeg/decoder_log.h"
#include "ffmpeg/demuxer.h"
#include "verify/fast_hash.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <memory>

namespace {

// Maps FFmpeg's media type to the label stored in Stream::type; any type not listed falls to
// "other".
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

// The parameter sets a decoder holds as it reads a stream, the last of each id, and which of them the
// slices of a picture refer to. A set that cannot be read is kept whole under id -1 and weighs on
// every picture after it.
class ParameterSetsInForce
{
public:
    // Every NAL unit in the file's order; a slice's picture parameter set id goes to ppsIds.
    void add(const uint8_t *data, int size, QVector<int> *ppsIds)
    {
        // The low five bits of the first byte are the H.264 nal_unit_type; an empty unit gets type
        // 0 and is dropped by the next test.
        const int type = size > 0 ? data[0] & 0x1f : 0;
        // Only sequence parameter sets (7), picture parameter sets (8) and coded slices (1 to 5)
        // matter; every other unit leaves the state unchanged.
        if (type != 7 && type != 8 && (type < 1 || type > 5))
            return;
        // A slice header's ids lie in its first bytes.
        const int read = type == 7 || type == 8 ? size : qMin(size, 32);
        // fromRawData wraps the caller's bytes without copying, so nal must not outlive this call.
        const QByteArray nal = QByteArray::fromRawData(reinterpret_cast<const char *>(data), read);
        const QByteArray rbsp = unescapedRbsp(nal);
        if (type == 7) {
            H264Sps sps;
            // The set counts as read only when its parser succeeds and puts the VUI start inside
            // the payload and past its first byte; otherwise the whole payload is kept under id
            // -1.
            const bool known = H264ParameterSets::readSps(nal, &sps) && sps.vuiBit >= 8 &&
                               sps.vuiBit <= qint64(rbsp.size()) * 8;
            QByteArray kept = rbsp;
            if (known) {
                // Keeps the bytes up to the bit where the VUI begins; for vuiBit 83 that is (83 +
                // 7) / 8 = 11 bytes.
                kept = rbsp.left(int((sps.vuiBit + 7) / 8));
                // The last byte is masked so that bits from the VUI on do not count: 83 % 8 = 3,
                // and the low byte of 0xff00 >> 3 is 0xe0, which keeps its top three bits.
                if (sps.vuiBit % 8)
                    kept[kept.size() - 1] = char(kept.at(kept.size() - 1) & (0xff00 >> (sps.vuiBit % 8)));
            }
            // A later set with the same id replaces the earlier one, as it would in a decoder; all
            // unreadable sets share id -1, so only the last of them is kept.
            m_sps.insert(known ? sps.id : -1, kept);
            return;
        }
        if (type == 8) {
            H264Pps pps;
            const bool known = H264ParameterSets::readPps(nal, &pps);
            // Each PPS is stored with the SPS id it names, so hash() can find the SPS in force
            // under that id at the time the hash is taken.
            m_pps.insert(known ? pps.id : -1, qMakePair(known ? pps.spsId : -1, rbsp));
            return;
        }
        H264SliceHeader slice;
        // Only the header up to the PPS id is parsed, so an empty H264ParameterSets is enough
        // here.
        const bool sliceRead = H264ParameterSets().readSlice(nal, H264SliceHeader::Part::PpsId, &slice);
        // A failed read or an id of 256 or more is filed as -1, which hash() then looks up like
        // any other id.
        const int id = sliceRead && slice.ppsId < 256 ? int(slice.ppsId) : -1;
        // Each id is listed once per picture, in the order in which the slices first name it.
        if (!ppsIds->contains(id))
            *ppsIds << id;
    }

    // The sets in force for slices that refer to ppsIds.
    QByteArray hash(const QVector<int> &ppsIds) const
    {
        FastHash hash;
        // Each piece is hashed as its length, a colon and its bytes, so moving bytes between
        // neighbouring pieces changes the hash: "ab" then "c" feeds 2:ab1:c, while "a" then "bc"
        // feeds 1:a2:bc.
        const auto add = [&hash](const QByteArray &bytes) {
            const QByteArray size = QByteArray::number(bytes.size()) + ':';
            hash.addData(size.constData(), size_t(size.size()));
            hash.addData(bytes.constData(), size_t(bytes.size()));
        };
        // For each referenced PPS id, its bytes and those of the SPS it names are added in ppsIds
        // order, so the same sets named in another order give another hash.
        for (const int id : ppsIds) {
            const auto pps = m_pps.constFind(id);
            add(pps == m_pps.cend() ? QByteArray("no PPS") : pps->second);
            // When the PPS is missing, an empty SPS piece is still added, which keeps two pieces
            // per id.
            add(pps == m_pps.cend() ? QByteArray() : m_sps.value(pps->first, QByteArray("no SPS")));
        }
        // Unreadable sets filed under -1 weigh on every picture, referred to or not; when there
        // are none, each of these two calls adds an empty piece.
        add(m_sps.value(-1));
        add(m_pps.value(-1).second);
        return hash.result();
    }

private:
    QHash<int, QByteArray> m_sps;             // by id: up to the video usability information
    QHash<int, QPair<int, QByteArray>> m_pps; // by id: its SPS id and the whole set
};

// Feeds the parameter sets of a track's codec private data: an AVC configuration record or
// start-code-prefixed units.
void addCodecPrivate(ParameterSetsInForce &sets, const uint8_t *data, int size)
{
    // Slice PPS ids found in codec private data go into a vector that is then dropped; only the
    // stored sets matter here.
    QVector<int> none;
    // A length size of 0 means the data is not an AVC configuration record, so it is searched for
    // start codes instead; null or empty data adds nothing.
    if (avcLengthSize(data, size) == 0) {
        if (data && size > 0)
            forEachNalUnit(data, size, 0,
                           [&](const uint8_t *nal, int nalSize) { sets.add(nal, nalSize, &none); });
        return;
    }
    for (const QByteArray &nal : avcConfigurationUnits(data, size))
        sets.add(reinterpret_cast<const uint8_t *>(nal.constData()), nal.size(), &none);
}

} // namespace

bool MediaIndex::read(const QString &path, const std::atomic<bool> &abort)
{
    DecoderLog log;
    Demuxer demuxer;
    // From here on the demuxer reports into log; anything it collects fails the read once all the
    // packets are done.
    int result = demuxer.open(path, log);
    if (result < 0) {
        m_error = QStringLiteral("Cannot open %1: %2").arg(path, avErrorText(result));
        return false;
    }
    result = demuxer.findStreamInfo();
    if (result < 0) {
        m_error = QStringLiteral("Cannot read the streams of %1: %2").arg(path, avErrorText(result));
        return false;
    }
    const AVFormatContext *format = demuxer.context();

    // Only the first video stream is indexed as frames; any other video stream gets a Stream entry
    // alone.
    m_videoStream = demuxer.firstVideoStream();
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
    // When the extradata is an AVC configuration record this is nonzero and packets hold
    // length-prefixed units; 0 makes the later walks look for start codes.
    const int lengthSize = avcLengthSize(video->codecpar->extradata, video->codecpar->extradata_size);
    ParameterSetsInForce parameterSets;
    // The track's own parameter sets go in first, so pictures whose packets carry none are hashed
    // against them.
    addCodecPrivate(parameterSets, video->codecpar->extradata, video->codecpar->extradata_size);

    // Maps each FFmpeg stream index to its entry in m_streams, which the packet loop looks up by
    // stream_index.
    QVector<int> streamEntry(int(format->nb_streams), -1);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream *stream = format->streams[i];
        Stream entry;
        entry.index = int(i);
        entry.type = typeName(stream->codecpar->codec_type);
        entry.codec = QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id));
        streamEntry[int(i)] = m_streams.size();
        m_streams << entry;
    }
    if (const AVDictionaryEntry *date = av_dict_get(format->metadata, "creation_time", nullptr, 0))
        m_creationTime = QString::fromUtf8(date->value);
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVChapter *chapter = format->chapters[i];
        const AVDictionaryEntry *title = av_dict_get(chapter->metadata, "title", nullptr, 0);
        // Chapter bounds are rescaled from each chapter's own time base to nanoseconds; a missing
        // title leaves an empty string.
        m_chapters << Chapter{av_rescale_q(chapter->start, chapter->time_base, AVRational{1, 1000000000}),
                              av_rescale_q(chapter->end, chapter->time_base, AVRational{1, 1000000000}),
                              title ? QString::fromUtf8(title->value) : QString()};
    }

    PacketPointer packet(av_packet_alloc());
    // The abort flag is polled once per packet; when it is set the loop ends and read() fails
    // below.
    while (!abort) {
        result = demuxer.read(packet.get());
        if (result == AVERROR_EOF)
            break;
        if (result < 0) {
            m_error = QStringLiteral("Cannot read %1: %2").arg(path, avErrorText(result));
            return false;
        }
        const AVStream *stream = format->streams[packet->stream_index];
        // Without a pts the dts is used; a packet with neither is skipped entirely, so a video
        // packet like that gets no Frame.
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
            QVector<int> ppsIds;
            // The packet's units are fed to the sets before the hash is taken, so a parameter set
            // in the same packet as the slices applies to them; ppsIds collects this picture's ids
            // only.
            forEachNalUnit(packet->data, packet->size, lengthSize, [&](const uint8_t *nal, int nalSize) {
                parameterSets.add(nal, nalSize, &ppsIds);
            });
            frame.parameterSets = parameterSets.hash(ppsIds);
            // decodeIndex is the number of video frames before this one in file order; it keeps
            // that place through the display-order sort below.
            frame.decodeIndex = m_frames.size();
            m_frames << frame;
        }
        // MP4 fills the gaps between timed-text cues with empty samples, which show nothing.
        if (stream->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT && packet->size >= 2 &&
            ((packet->data[0] << 8) | packet->data[1]) == 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // Video packets reach here too, so the video stream's entry gets its extent like any
        // other.
        Stream &entry = m_streams[streamEntry.value(packet->stream_index)];
        const qint64 startNs = av_rescale_q(pts, stream->time_base, AVRational{1, 1000000000});
        const qint64 endNs =
            av_rescale_q(pts + packet->duration, stream->time_base, AVRational{1, 1000000000});
        // startNs is the smallest start seen, because timestamps can go backwards in file order;
        // firstDurationNs is taken only from the first counted packet.
        if (entry.packets == 0 || startNs < entry.startNs) {
            entry.startNs = startNs;
            if (entry.packets == 0)
                entry.firstDurationNs = endNs - startNs;
        }
        // endNs is the largest start plus duration; a packet with duration 0 contributes only its
        // start.
        entry.endNs = entry.packets == 0 ? endNs : qMax(entry.endNs, endNs);
        ++entry.packets;
        // Each counted subtitle packet becomes a cue, and an end that falls before its start is
        // raised to the start.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            entry.cues << Cue{startNs, qMax(startNs, endNs)};
        av_packet_unref(packet.get());
    }
    // An abort set during the walk fails the read even when the loop had already reached the end
    // of the file.
    if (abort) {
        m_error = QStringLiteral("Aborted");
        return false;
    }
    // The first message the demuxer logged fails the whole read, even though every packet was
    // read.
    const QStringList errors = log.take();
    if (!errors.isEmpty()) {
        m_error = QStringLiteral("Reading %1 reported: %2").arg(path, errors.first());
        return false;
    }

    // Sorting by pts turns decoding order into display order.
    std::stable_sort(m_frames.begin(), m_frames.end(),
                     [](const Frame &a, const Frame &b) { return a.pts < b.pts; });
    // A frame's display index is its place after the sort; two frames with equal pts fail the
    // read, which reports both indices and the time in milliseconds.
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
        // Key frames are appended as i rises, so m_keyFrames stays ascending for the binary
        // searches below.
        if (m_frames.at(i).key)
            m_keyFrames << i;
    }
    // An empty index fails here; frameTimeNs and frameDurationNs rely on this, since they read the
    // first frame.
    if (m_frames.isEmpty()) {
        m_error = QStringLiteral("%1 has no video frames").arg(path);
        return false;
    }
    // The rate of the track's default duration; the frames are on it when each lies within one tick
    // of the time base of its place.
    const AVRational rate = video->avg_frame_rate;
    // A missing or non-positive average rate leaves m_rateNum at 0, which means no constant rate.
    m_rateNum = rate.num > 0 && rate.den > 0 ? rate.num : 0;
    m_rateDen = m_rateNum > 0 ? rate.den : 1;
    // One tick is the length of one time-base unit: with a 1/1000 time base it is 1,000,000 ns.
    const qint64 tickNs = toNanoseconds(1);
    for (int i = 0; m_rateNum > 0 && i < m_frames.size(); ++i) {
        // A frame whose timestamp is a whole tick or more from its rate time drops the rate, and
        // the loop condition then ends the test. For example, at 24000/1001 with a 1/1000 time
        // base, frame 1 is due at 41,708,333 ns; a stamp of 42 ms is 291,667 ns off, which is
        // under the tick, so the rate stays.
        if (std::llabs(toNanoseconds(m_frames.at(i).pts) - frameTimeNs(i)) >= tickNs)
            m_rateNum = 0;
    }
    return true;
}

int MediaIndex::keyFrameAtOrBefore(int displayIndex) const
{
    // upper_bound finds the first key frame after displayIndex, so the one before it is the last
    // at or before it. With keys 0, 48 and 96, index 50 gives 48, index 48 gives 48, and an index
    // before the first key gives -1.
    const auto after = std::upper_bound(m_keyFrames.cbegin(), m_keyFrames.cend(), displayIndex);
    return after == m_keyFrames.cbegin() ? -1 : *(after - 1);
}

int MediaIndex::keyFrameAfter(int displayIndex) const
{
    // The same search: with keys 0, 48 and 96, index 50 gives 96, and index 96 gives the frame
    // count.
    const auto after = std::upper_bound(m_keyFrames.cbegin(), m_keyFrames.cend(), displayIndex);
    return after == m_keyFrames.cend() ? m_frames.size() : *after;
}

qint64 MediaIndex::toNanoseconds(qint64 pts) const
{
    // av_rescale_q rounds to the nearest nanosecond; with a 1/1000 time base, pts 42 gives
    // 42,000,000.
    return av_rescale_q(pts, AVRational{m_timeBaseNum, m_timeBaseDen}, AVRational{1, 1000000000});
}

qint64 MediaIndex::frameTimeNs(int displayIndex) const
{
    // At least one frame must exist, because times are measured from the first frame in display
    // order.
    const qint64 firstNs = toNanoseconds(m_frames.first().pts);
    if (m_rateNum <= 0)
        return toNanoseconds(m_frames.at(displayIndex).pts);
    // Frame i at the constant rate lies i frame lengths after the first. At 25/1 with the first
    // frame at 0, index 3 gives 3 × 1,000,000,000 × 1 / 25 = 120,000,000 ns, rounded to nearest.
    return firstNs + av_rescale(displayIndex, 1000000000LL * m_rateDen, m_rateNum);
}

qint64 MediaIndex::frameDurationNs(int displayIndex) const
{
    // At a constant rate frameTimeNs(i + 1) needs no frame i + 1, so even the last frame gets a
    // full frame length; otherwise the gap to the next timestamp is used.
    if (m_rateNum > 0 || displayIndex + 1 < m_frames.size())
        return frameTimeNs(displayIndex + 1) - frameTimeNs(displayIndex);
    // Only the last frame, with no constant rate, reaches here; a container without durations
    // gives 0.
    return toNanoseconds(m_frames.at(displayIndex).duration);
}

QByteArray MediaIndex::sliceHash(const uint8_t *data, int size, int lengthSize, bool *idr)
{
    FastHash hash;
    *idr = false;
    const BitstreamCodec &codec = H264Codec::instance();
    // Slice units are hashed back to back in their order, and idr turns true once any unit is
    // classed as a key-frame slice. damaged is the offset of a length that runs past the data, or
    // -1.
    const int damaged = forEachNalUnit(data, size, lengthSize, [&](const uint8_t *nal, int nalSize) {
        if (codec.isSlice(nal, nalSize))
            hash.addData(reinterpret_cast<const char *>(nal), nalSize);
        *idr = *idr || codec.classOf(nal, nalSize) == BitstreamCodec::UnitClass::KeyFrameSlice;
    });
    // A damaged length: the rest is hashed so that it cannot equal an intact picture.
    if (damaged >= 0)
        hash.addData(reinterpret_cast<const char *>(data + damaged), size - damaged);
    return hash.result();
}
