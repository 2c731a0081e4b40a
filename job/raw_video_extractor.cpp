#include "job/raw_video_extractor.h"

#include "codec/h264_codec.h"
#include "codec/nal_walker.h"
#include "codec/parameter_set_repeater.h"
#include "ffmpeg/av_pointers.h"
#include "ffmpeg/decoder_log.h"
#include "ffmpeg/demuxer.h"

#include <QCoreApplication>
#include <QFile>

#include <optional>

namespace {

const char s_startCode[4] = {0, 0, 0, 1};

QString tr(const char *text)
{
    return QCoreApplication::translate("RawVideoExtractor", text);
}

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
    const BitstreamCodec &bitstream = H264Codec::instance();
    const int lengthSize = codec ? bitstream.lengthSize(codec->extradata, codec->extradata_size) : 0;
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
    const std::unique_ptr<ParameterSetTable> headers = bitstream.newParameterSetTable();
    // The repeater holds an access unit until the next one begins, after its packet is gone: it gets
    // copies, trimmed as they would read back from the file.
    std::optional<ParameterSetRepeater> repeater;
    if (repeatedBefore)
        repeater.emplace(bitstream, out);
    const auto write = [&out, &repeater](const QByteArray &nal) {
        if (repeater) {
            repeater->add(trimmedNal(QByteArray(nal.constData(), nal.size())));
            return;
        }
        out.write(s_startCode, sizeof s_startCode);
        out.write(nal);
    };

    for (const QByteArray &nal : bitstream.configurationUnits(codec->extradata, codec->extradata_size)) {
        headers->add(nal);
        if (!nal.isEmpty())
            write(nal);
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
            const BitstreamCodec::UnitClass unit = bitstream.classOf(nal);
            if (unit == BitstreamCodec::UnitClass::ParameterSet) {
                headers->add(nal);
                continue;
            }
            if (unit == BitstreamCodec::UnitClass::AccessUnitDelimiter)
                break;
            if (!bitstream.isSlice(nal))
                continue;
            if (unit != BitstreamCodec::UnitClass::KeyFrameSlice) {
                previousIdr = -1;
                break;
            }
            const std::optional<SliceStart> start = headers->sliceStart(nal);
            const qint64 id = start ? start->idrPicId : -1;
            delimiter = id >= 0 && id == previousIdr;
            previousIdr = id;
            break;
        }
        if (delimiter)
            write(bitstream.accessUnitDelimiter());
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
