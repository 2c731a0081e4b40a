#include "job/raw_video_extractor.h"

#include "cutting/nal_splitter.h"
#include "cutting/parameter_set_repeater.h"
#include "cutting/rbsp_reader.h"
#include "cutting/sequence_parameter_set.h"
#include "ffmpeg/decoder_log.h"
#include "ffmpeg/demuxer.h"
#include "verify/nal_units.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

#include <optional>

namespace {

const char s_startCode[4] = {0, 0, 0, 1};
const char s_delimiter[2] = {0x09, char(0xf0)};

QString tr(const char *text)
{
    return QCoreApplication::translate("RawVideoExtractor", text);
}

// The parameter sets seen so far, as far as the first slice header of an IDR picture needs them.
class SliceHeaderReader
{
public:
    void add(const QByteArray &nal)
    {
        const int type = NalSplitter::typeOf(nal);
        if (type == NalSplitter::Sps) {
            SequenceParameterSet sps;
            if (SequenceParameterSet::parse(NalSplitter::unescaped(nal), &sps))
                m_sps.insert(sps.id, sps);
        } else if (type == NalSplitter::Pps) {
            const QByteArray rbsp = NalSplitter::unescaped(nal);
            RbspReader r(rbsp);
            r.u(8);
            const int pps = int(r.ue());
            const int sps = int(r.ue());
            if (r.ok())
                m_spsOfPps.insert(pps, sps);
        }
    }

    // The idr_pic_id of an IDR slice; none when its parameter sets are unknown.
    std::optional<quint32> idrPicId(const QByteArray &slice) const
    {
        const QByteArray rbsp = NalSplitter::unescaped(slice.left(64));
        RbspReader r(rbsp);
        r.u(8);
        r.ue(); // first_mb_in_slice
        r.ue(); // slice_type
        const auto sps = m_sps.constFind(m_spsOfPps.value(int(r.ue()), -1));
        if (sps == m_sps.cend())
            return std::nullopt;
        if (sps->separateColourPlane)
            r.u(2);
        r.u(sps->log2MaxFrameNum);
        if (!sps->frameMbsOnly && r.u(1))
            r.u(1); // bottom_field_flag
        const quint32 id = r.ue();
        return r.ok() ? std::optional<quint32>(id) : std::nullopt;
    }

private:
    QHash<int, SequenceParameterSet> m_sps;
    QHash<int, int> m_spsOfPps;
};

// The NAL units of a frame stored with length fields of lengthSize bytes, as views of its bytes (valid
// while they are); a unit whose length runs past the frame ends the list, as it ends mkvextract's.
QList<QByteArray> unitsOf(const uint8_t *data, int size, int lengthSize)
{
    QList<QByteArray> units;
    forEachNalUnit(data, size, lengthSize, [&units](const uint8_t *nal, int nalSize) {
        if (nalSize > 0)
            units << QByteArray::fromRawData(reinterpret_cast<const char *>(nal), nalSize);
    });
    return units;
}

} // namespace

bool RawVideoExtractor::extract(const QString &piece, const QString &target, QString *error,
                                int *repeatedBefore)
{
    // What FFmpeg says goes into the error, not to the terminal.
    DecoderLog log;
    Demuxer demuxer;
    int result = demuxer.open(piece, log);
    if (result < 0) {
        const QStringList said = log.take();
        *error = tr("Couldn't open %1 to extract its video").arg(piece) +
                 (said.isEmpty() ? QString() : QStringLiteral(": ") + said.first());
        return false;
    }
    AVFormatContext *format = demuxer.context();
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters *codec = stream >= 0 ? format->streams[stream]->codecpar : nullptr;
    // The codec private data of an AVC track: version 1, profile, compatibility, level, length size,
    // then the counted parameter sets.
    const int lengthSize = codec ? avcLengthSize(codec->extradata, codec->extradata_size) : 0;
    if (!codec || codec->codec_id != AV_CODEC_ID_H264 || lengthSize == 0) {
        *error = tr("%1 holds no H.264 video with its parameter sets in the codec private data").arg(piece);
        return false;
    }
    demuxer.readOnly(stream);

    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = tr("Couldn't write %1: %2").arg(target, out.errorString());
        return false;
    }
    SliceHeaderReader headers;
    // The repeater holds an access unit until the next one begins, after its packet is gone: it gets
    // copies, trimmed as they would read back from the file.
    std::optional<ParameterSetRepeater> repeater;
    if (repeatedBefore)
        repeater.emplace(out);
    const auto write = [&out, &repeater](const QByteArray &nal) {
        if (repeater) {
            repeater->add(NalSplitter::trimmed(QByteArray(nal.constData(), nal.size())));
            return;
        }
        out.write(s_startCode, sizeof s_startCode);
        out.write(nal);
    };

    const uint8_t *privateData = codec->extradata;
    const int privateSize = codec->extradata_size;
    int at = 5;
    for (int set = 0; set < 2 && at < privateSize; ++set) {
        const int count = set == 0 ? privateData[at++] & 0x1f : privateData[at++];
        for (int i = 0; i < count && at + 2 <= privateSize; ++i) {
            const int length = (privateData[at] << 8) | privateData[at + 1];
            at += 2;
            if (at + length > privateSize)
                break;
            const QByteArray nal(reinterpret_cast<const char *>(privateData + at), length);
            headers.add(nal);
            if (length > 0)
                write(nal);
            at += length;
        }
    }

    PacketPointer packet(av_packet_alloc());
    if (!packet) {
        *error = tr("Out of memory");
        return false;
    }
    qint64 previousIdr = -1; // idr_pic_id of the last picture when it was an IDR picture
    while ((result = demuxer.read(packet.get())) >= 0) {
        if (packet->stream_index != stream) {
            av_packet_unref(packet.get());
            continue;
        }
        const QList<QByteArray> units = unitsOf(packet->data, packet->size, lengthSize);
        // The first slice decides: two IDR pictures in a row with the same idr_pic_id get a delimiter
        // between them, unless the second brings its own.
        bool delimiter = false;
        for (const QByteArray &nal : units) {
            const int type = NalSplitter::typeOf(nal);
            if (type == NalSplitter::Sps || type == NalSplitter::Pps) {
                headers.add(nal);
                continue;
            }
            if (type == NalSplitter::AccessUnitDelimiter)
                break;
            if (!NalSplitter::isSlice(type))
                continue;
            if (type != NalSplitter::IdrSlice) {
                previousIdr = -1;
                break;
            }
            const std::optional<quint32> id = headers.idrPicId(nal);
            delimiter = id && qint64(*id) == previousIdr;
            previousIdr = id ? qint64(*id) : -1;
            break;
        }
        if (delimiter)
            write(QByteArray::fromRawData(s_delimiter, sizeof s_delimiter));
        for (const QByteArray &nal : units)
            write(nal);
        av_packet_unref(packet.get());
    }
    if (result != AVERROR_EOF) {
        const QStringList said = log.take();
        *error = tr("Couldn't read the video of %1").arg(piece) +
                 (said.isEmpty() ? QString() : QStringLiteral(": ") + said.first());
        return false;
    }
    if (repeater) {
        repeater->finish();
        *repeatedBefore = repeater->inserted();
    }
    if ((repeater && repeater->failed()) || !out.flush() || out.error() != QFileDevice::NoError) {
        *error = tr("Couldn't write %1: %2").arg(target, out.errorString());
        return false;
    }
    return true;
}
