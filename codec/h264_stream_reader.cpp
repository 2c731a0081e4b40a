/*
 * Reads an Annex B file in 64 KiB blocks and splits it into NAL units. Each SPS and PPS is added
 * to a local table; when slices is set, each non-IDR or IDR slice is parsed through its quantizer.
 * Every unit that is parsed becomes an Event for the handler, and the outcome counts accepted
 * parameter sets and damaged units. The stop flag is checked before each block.
 */
#include "codec/h264_stream_reader.h"

#include "codec/h264_codec.h"
#include "codec/nal_walker.h"

#include <QFile>

namespace {

// Parameter sets are a few hundred bytes; anything this large is not one.
constexpr int s_maximumSetSize = 1 << 20;
constexpr qint64 s_blockSize = 1 << 16;

} // namespace

H264StreamReader::Outcome H264StreamReader::read(const QString &path, bool slices, const Handler &handler,
                                                 const std::atomic<bool> *stop)
{
    Outcome outcome;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        outcome.ioError = file.errorString();
        return outcome;
    }
    outcome.opened = true;
    H264ParameterSets sets;
    AnnexBSplitter splitter;
    const auto take = [&](const QByteArray &nal) {
        Event event;
        const int type = H264Codec::typeOf(nal);
        bool whole = true;
        if (type == H264Codec::Sps || type == H264Codec::Pps) {
            // Oversized units are skipped without an event or a damage count.
            if (nal.size() > s_maximumSetSize)
                return;
            event.unit = type == H264Codec::Sps ? Unit::Sps : Unit::Pps;
            whole = type == H264Codec::Sps ? sets.addSps(nal, &event.error, &event.fields)
                                           : sets.addPps(nal, &event.error, &event.fields);
            if (whole)
                ++outcome.parameterSets;
        } else if (slices && (type == H264Codec::NonIdrSlice || type == H264Codec::IdrSlice)) {
            event.unit = Unit::Slice;
            H264SliceHeader header;
            // Slices are parsed against the sets seen so far, so a slice that comes before its
            // parameter sets counts as damaged.
            whole =
                sets.readSlice(nal, H264SliceHeader::Part::Quantizer, &header, &event.error, &event.fields);
        } else {
            return;
        }
        if (!whole)
            ++outcome.damaged;
        handler(event);
    };
    for (;;) {
        if (stop && *stop) {
            outcome.stopped = true;
            return outcome;
        }
        const QByteArray block = file.read(s_blockSize);
        if (block.isEmpty()) {
            // An empty read at end of file ends the loop; otherwise it reports an error.
            if (!file.atEnd() || file.error() != QFileDevice::NoError) {
                outcome.ioError = file.errorString();
                return outcome;
            }
            break;
        }
        outcome.bytes += block.size();
        for (const QByteArray &nal : splitter.append(block))
            take(nal);
    }
    // Flushes the last unit, which has no following start code to end it.
    for (const QByteArray &nal : splitter.finish())
        take(nal);
    outcome.startCodes = splitter.startCodes();
    return outcome;
}
