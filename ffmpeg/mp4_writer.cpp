/*
 * Writes one input file as an MP4, M4V or MOV file by stream copy, with text subtitles converted
 * to timed text. Mp4Writer::write clears its results and runs an Mp4WriterRun, which first reads
 * the video packets alone to derive decoding times and check parameter sets, then reopens the
 * input, creates a hidden part file beside the output, adds an output stream per carried input
 * stream, copies every packet and renames the part file into place. Failures set the writer's
 * error with libavformat's reason and logged messages; cancellation is polled per packet and
 * reaches libavformat's I/O through an interrupt callback.
 */
#include "ffmpeg/mp4_writer.h"

#include "common/language_codes.h"

#include "codec/nal_walker.h"
#include "ffmpeg/av_error.h"
#include "ffmpeg/decoder_log.h"
#include "ffmpeg/demuxer.h"
#include "ffmpeg/mov_text_converter.h"

extern "C" {
#include <libavutil/display.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Mp4Writer", text);
}

// An output context with its file: the file is closed before the context is freed.
struct OutputCloser
{
    // Muxers flagged AVFMT_NOFILE own no pb, so only the others close theirs; avio_closep leaves
    // pb null, so a pb already closed by copyPackets is not closed again.
    void operator()(AVFormatContext *context) const
    {
        if (!(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using OutputPointer = std::unique_ptr<AVFormatContext, OutputCloser>;

// Maps each flavour to its libavformat muxer name; the fallback is reached only for a value
// outside the enumerators.
const char *muxerName(Mp4Flavour flavour)
{
    switch (flavour) {
    case Mp4Flavour::Mp4:
        return "mp4";
    case Mp4Flavour::M4v:
        return "ipod";
    case Mp4Flavour::Mov:
        return "mov";
    }
    return "mp4";
}

// The video's packets in decoding order, read before the copy: their times give the decoding times
// (Matroska stores presentation times only), their parameter sets the sample entry.
struct VideoScan
{
    // Presentation time of each video packet in read order, in the video stream's time base.
    QVector<qint64> pts;
    // Filled by decodingTimes, one entry per entry of pts.
    QVector<qint64> dts;
    bool foreignParameterSets = false; // a packet carries a set the configuration record lacks
    bool firstCarriesSets = false;     // the first packet carries its own SPS and PPS
};

bool isParameterSet(const uint8_t *nal, int size)
{
    // The low five bits of the first NAL header byte are the H.264 unit type: 7 is an SPS, 8 a
    // PPS. An empty unit counts as type 0, neither.
    const int type = size > 0 ? nal[0] & 0x1f : 0;
    return type == 7 || type == 8;
}

// Decoding times for presentation times in decoding order: the sorted presentation times, moved back
// by the least shift that puts none of them after its own picture's presentation.
bool decodingTimes(VideoScan *scan)
{
    // For pts 0, 3, 1, 2 in decoding order the sorted times are 0, 1, 2, 3, the largest of sorted
    // minus pts is 1, and the decoding times are -1, 0, 1, 2, each at or before its own picture's
    // 0, 3, 1, 2. The shift starts at 0, so it never moves a time forward; no packets give no
    // times and true.
    QVector<qint64> sorted = scan->pts;
    std::sort(sorted.begin(), sorted.end());
    // Equal presentation times would give two pictures the same decoding time, so the scan fails
    // instead.
    if (std::adjacent_find(sorted.cbegin(), sorted.cend()) != sorted.cend())
        return false;
    qint64 shift = 0;
    for (int i = 0; i < sorted.size(); ++i)
        shift = std::max(shift, sorted[i] - scan->pts[i]);
    scan->dts.resize(sorted.size());
    for (int i = 0; i < sorted.size(); ++i)
        scan->dts[i] = sorted[i] - shift;
    return true;
}

// A hidden, unique file beside the output, made as any new file is (its mode from the umask, not
// private as a temporary file's), removed unless it becomes the output.
class PartFile
{
public:
    PartFile() = default;
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;
    // Removes the part file unless it was kept, so a failed or cancelled write leaves none behind.
    ~PartFile()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }

    bool create(const QFileInfo &output, QString *error)
    {
        // NewOnly makes the open fail when the name is taken, and only then is another random hex
        // suffix tried, up to 100 times; any other failure ends at once with the file's error. The
        // empty file is left for avio_open2 to write into.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString name =
                QStringLiteral(".%1-%2.part")
                    .arg(output.fileName(), QString::number(QRandomGenerator::global()->generate(), 16));
            QFile file(output.absoluteDir().filePath(name));
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                m_path = file.fileName();
                return true;
            }
            if (file.exists())
                continue;
            *error = file.errorString();
            return false;
        }
        *error = tr("no free name");
        return false;
    }
    QString path() const { return m_path; }
    // Renames it to output, never over a file that is there.
    bool keepAs(const QString &output, QString *error)
    {
        QFile file(m_path);
        if (!file.rename(output)) {
            *error = file.errorString();
            return false;
        }
        // Clearing the path keeps the destructor from removing the renamed output.
        m_path.clear();
        return true;
    }

private:
    QString m_path;
};

} // namespace

// One write: the scan of the video, then the copy into the hidden file, then the rename.
class Mp4WriterRun
{
public:
    explicit Mp4WriterRun(Mp4Writer &writer) : m_writer(writer) {}

    Mp4Writer::Result run();

private:
    Mp4Writer::Result fail(const QString &text, int result = 0);
    Mp4Writer::Result failOrCancel(const QString &text, int result);
    bool scanVideo(VideoScan *scan);
    bool openOutput(const QString &path, const VideoScan &scan, Mp4Flavour flavour);
    bool addStream(const AVStream *in, const VideoScan &scan);
    Mp4Writer::Result copyPackets(const VideoScan &scan);
    int progressOf(int from, int to) const;
    static int interrupted(void *opaque);

    Mp4Writer &m_writer;
    DecoderLog m_log;
    Demuxer m_in;
    OutputPointer m_out;
    // Input index of the first video stream, -1 when there is none; only it is scanned and given
    // the scanned decoding times.
    int m_video = -1;
    QVector<int> m_map; // output stream of each input stream, -1: not carried
    // Keyed by input stream index: one converter per text subtitle stream, looked up for each
    // packet in copyPackets.
    std::map<int, MovTextConverter> m_converters;
    // Byte size of the input, the denominator of progressOf; zero or less keeps progress at the
    // start of each range.
    qint64 m_inputSize = 0;
};

int Mp4WriterRun::interrupted(void *opaque)
{
    // libavformat polls this during blocking I/O; a nonzero return aborts the call with an error,
    // which failOrCancel turns into Cancelled.
    return static_cast<Mp4WriterRun *>(opaque)->m_writer.cancelled() ? 1 : 0;
}

Mp4Writer::Result Mp4WriterRun::fail(const QString &text, int result)
{
    // Joins the given text, the description of a negative libavformat code and the messages logged
    // since the last take, as "text: error (message; message)". Always returns Failed, so callers
    // can return it directly.
    QString error = text;
    if (result < 0)
        error += QStringLiteral(": ") + avErrorText(result);
    const QStringList said = m_log.take();
    if (!said.isEmpty())
        error += QStringLiteral(" (") + said.join(QStringLiteral("; ")) + QLatin1Char(')');
    m_writer.m_error = error;
    return Mp4Writer::Result::Failed;
}

Mp4Writer::Result Mp4WriterRun::failOrCancel(const QString &text, int result)
{
    // An error after the user cancelled is the abort itself, so it becomes Cancelled and sets no
    // error text.
    return m_writer.cancelled() ? Mp4Writer::Result::Cancelled : fail(text, result);
}

int Mp4WriterRun::progressOf(int from, int to) const
{
    // For the range 25 to 95, a size of 1000 bytes and a read position of 500 the result is 25 +
    // 500 * 70 / 1000 = 60; qBound keeps a position past the size at the range's end.
    const qint64 position = m_in.context() && m_in.context()->pb ? avio_tell(m_in.context()->pb) : 0;
    if (m_inputSize <= 0)
        return from;
    return from + int(qBound<qint64>(0, position, m_inputSize) * (to - from) / m_inputSize);
}

bool Mp4WriterRun::scanVideo(VideoScan *scan)
{
    const AVStream *video = m_in.stream(m_video);
    const AVCodecParameters *parameters = video->codecpar;
    // Parameter sets are looked for only in H.264 whose configuration record gives a positive
    // length size; otherwise both flags stay false.
    const int lengthSize = parameters->codec_id == AV_CODEC_ID_H264
                               ? avcLengthSize(parameters->extradata, parameters->extradata_size)
                               : 0;
    // The record's units, trimmed as each packet's units are trimmed below, so that equal sets
    // compare equal.
    QSet<QByteArray> known;
    for (const QByteArray &unit : avcConfigurationUnits(parameters->extradata, parameters->extradata_size))
        known.insert(trimmedNal(unit));
    m_in.readOnly(m_video);
    PacketPointer packet(av_packet_alloc());
    int result = 0;
    while ((result = m_in.read(packet.get())) >= 0) {
        if (m_writer.cancelled())
            return false;
        // Packets of other streams that still arrive are dropped.
        if (packet->stream_index != m_video) {
            av_packet_unref(packet.get());
            continue;
        }
        // Without a presentation time no decoding time can be derived; the count gives the
        // packet's place in decoding order.
        if (packet->pts == AV_NOPTS_VALUE) {
            fail(tr("Video packet %1 of %2 has no time").arg(scan->pts.size()).arg(m_writer.m_input));
            return false;
        }
        bool sps = false;
        bool pps = false;
        if (lengthSize > 0) {
            // Any SPS or PPS not in the record marks the video as changing its parameter sets.
            forEachNalUnit(packet->data, packet->size, lengthSize, [&](const uint8_t *nal, int size) {
                if (!isParameterSet(nal, size))
                    return;
                if ((nal[0] & 0x1f) == 7)
                    sps = true;
                else
                    pps = true;
                if (!known.contains(trimmedNal(QByteArray(reinterpret_cast<const char *>(nal), size))))
                    scan->foreignParameterSets = true;
            });
        }
        // Only the first video packet sets firstCarriesSets, and only when it has both an SPS and
        // a PPS.
        if (scan->pts.isEmpty())
            scan->firstCarriesSets = sps && pps;
        scan->pts << packet->pts;
        av_packet_unref(packet.get());
        m_writer.report(progressOf(0, 25));
    }
    // Reading must end at end of file; any other error, the abort included, fails or cancels.
    if (result != AVERROR_EOF) {
        failOrCancel(tr("Couldn't read %1").arg(m_writer.m_input), result);
        return false;
    }
    if (!decodingTimes(scan)) {
        fail(tr("Two video packets of %1 have the same time").arg(m_writer.m_input));
        return false;
    }
    return true;
}

bool Mp4WriterRun::addStream(const AVStream *in, const VideoScan &scan)
{
    const AVCodecParameters *parameters = in->codecpar;
    const int index = in->index;
    // Video and audio are copied as they are; SubRip, ASS, SSA and plain text subtitles are
    // converted; other kinds either are left out with a warning below or fail the whole write.
    const bool copy =
        parameters->codec_type == AVMEDIA_TYPE_VIDEO || parameters->codec_type == AVMEDIA_TYPE_AUDIO;
    const bool text =
        parameters->codec_type == AVMEDIA_TYPE_SUBTITLE &&
        (parameters->codec_id == AV_CODEC_ID_SUBRIP || parameters->codec_id == AV_CODEC_ID_ASS ||
         parameters->codec_id == AV_CODEC_ID_SSA || parameters->codec_id == AV_CODEC_ID_TEXT);
    if ((in->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
        parameters->codec_type == AVMEDIA_TYPE_ATTACHMENT || parameters->codec_type == AVMEDIA_TYPE_DATA) {
        const AVDictionaryEntry *name = av_dict_get(in->metadata, "filename", nullptr, 0);
        // For example "The attachment font.ttf is not carried into the MP4 file"; simplified()
        // removes the double space left when there is no filename.
        m_writer.m_warnings << tr("%1 %2 is not carried into the %3 file")
                                   .arg(parameters->codec_type == AVMEDIA_TYPE_VIDEO ? tr("The cover picture")
                                                                                     : tr("The attachment"),
                                        QString::fromUtf8(name ? name->value : ""),
                                        QFileInfo(m_writer.m_output).suffix().toUpper())
                                   .simplified();
        // The write goes on; this stream keeps -1 in m_map, so its packets are dropped.
        return true;
    }
    if (!copy && !text) {
        fail(tr("Stream %1 of %2 (%3) cannot go into %4")
                 .arg(index)
                 .arg(m_writer.m_input, QString::fromUtf8(avcodec_get_name(parameters->codec_id)),
                      QFileInfo(m_writer.m_output).fileName()));
        return false;
    }
    AVStream *out = avformat_new_stream(m_out.get(), nullptr);
    if (!out) {
        fail(tr("Couldn't add a stream"), AVERROR(ENOMEM));
        return false;
    }
    int result = 0;
    if (text) {
        // operator[] creates the converter for this stream on first use.
        MovTextConverter &converter = m_converters[index];
        if ((result = converter.open(parameters, in->time_base, m_log)) < 0 ||
            (result = converter.copyParameters(out->codecpar)) < 0) {
            fail(tr("Couldn't convert the subtitles of stream %1 to timed text").arg(index), result);
            return false;
        }
    } else if ((result = avcodec_parameters_copy(out->codecpar, parameters)) < 0) {
        fail(tr("Couldn't copy the parameters of stream %1").arg(index), result);
        return false;
    }
    // The muxer picks its own tag for a codec; Matroska's means nothing to it.
    out->codecpar->codec_tag = 0;
    // The sample entry is avc1 unless the scan found sets outside the record; then avc3 is forced
    // through the tag, and m_sampleEntry records which one was chosen.
    if (index == m_video && parameters->codec_id == AV_CODEC_ID_H264) {
        m_writer.m_sampleEntry = scan.foreignParameterSets ? QStringLiteral("avc3") : QStringLiteral("avc1");
        if (scan.foreignParameterSets)
            out->codecpar->codec_tag = MKTAG('a', 'v', 'c', '3');
    }
    // Keeping the input time base here; copyPackets rescales to whatever time base the output
    // stream has after the header is written.
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    // A track's name is its handler name in MP4; QuickTime also keeps it as the title.
    for (const char *key : {"language", "title", "handler_name"}) {
        if (const AVDictionaryEntry *entry = av_dict_get(in->metadata, key, nullptr, AV_DICT_MATCH_CASE))
            av_dict_set(&out->metadata, key, entry->value, 0);
    }
    // QuickTime keeps a language as a Macintosh code, which FFmpeg finds by one of the two ISO
    // 639-2 codes only; for these four it lists the terminological one.
    const AVDictionaryEntry *language = av_dict_get(out->metadata, "language", nullptr, 0);
    // Only the mov muxer gets the terminological code; mp4 and ipod keep the code as read.
    if (language && std::strcmp(m_out->oformat->name, "mov") == 0) {
        const QString code = QString::fromUtf8(language->value);
        if (QStringList{"cze", "fre", "rum", "slo"}.contains(code))
            av_dict_set(&out->metadata, "language", terminologicalLanguage(code).toUtf8().constData(), 0);
    }
    const AVDictionaryEntry *title = av_dict_get(in->metadata, "title", nullptr, AV_DICT_MATCH_CASE);
    // A title with no handler name is written as the handler name, so the track's name survives in
    // MP4.
    if (title && !av_dict_get(out->metadata, "handler_name", nullptr, 0))
        av_dict_set(&out->metadata, "handler_name", title->value, 0);
    for (int i = 0; i < in->nb_side_data; ++i) {
        const AVPacketSideData &data = in->side_data[i];
        // The video's own display matrix is dropped when a rotation is set, since the rotation
        // replaces it below.
        if (index == m_video && m_writer.m_hasRotation && data.type == AV_PKT_DATA_DISPLAYMATRIX)
            continue;
        uint8_t *copied = av_stream_new_side_data(out, data.type, data.size);
        if (!copied) {
            fail(tr("Couldn't copy the side data of stream %1").arg(index), AVERROR(ENOMEM));
            return false;
        }
        memcpy(copied, data.data, data.size);
    }
    // A rotation that is a multiple of 360 writes no matrix at all, so it removes the source's
    // rotation instead of adding one.
    if (index == m_video && m_writer.m_hasRotation && m_writer.m_rotation % 360 != 0) {
        auto *matrix =
            reinterpret_cast<int32_t *>(av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
        if (!matrix) {
            fail(tr("Couldn't set the rotation"), AVERROR(ENOMEM));
            return false;
        }
        av_display_rotation_set(matrix, m_writer.m_rotation);
    }
    m_map[index] = out->index;
    return true;
}

bool Mp4WriterRun::openOutput(const QString &path, const VideoScan &scan, Mp4Flavour flavour)
{
    AVFormatContext *context = nullptr;
    int result =
        avformat_alloc_output_context2(&context, nullptr, muxerName(flavour), path.toUtf8().constData());
    if (result < 0 || !context) {
        fail(tr("Couldn't prepare %1").arg(m_writer.m_output), result);
        return false;
    }
    // m_out owns the context from here on, so every early return frees it along with any stream,
    // tag and chapter added so far.
    m_out.reset(context);
    m_log.attach(context);
    // Set before avio_open2, which is handed the same callback, so opening, writing and the
    // trailer can all be aborted.
    context->interrupt_callback = {&Mp4WriterRun::interrupted, this};
    const AVFormatContext *in = m_in.context();
    // Every input stream starts uncarried; addStream sets the output index of each stream it adds.
    m_map.fill(-1, int(in->nb_streams));
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (!addStream(in->streams[i], scan))
            return false;
        const AVCodecID codec = in->streams[i]->codecpar->codec_id;
        // Mappings FFmpeg 5.1 still calls experimental; the track check allows them knowingly.
        if (codec == AV_CODEC_ID_FLAC || codec == AV_CODEC_ID_TRUEHD)
            context->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    }
    // The global tags; the muxer names itself.
    av_dict_copy(&context->metadata, in->metadata, 0);
    av_dict_set(&context->metadata, "encoder", nullptr, 0);
    for (const auto &tag : m_writer.m_tags) {
        const QByteArray value = tag.second.toUtf8();
        // An empty value removes the tag, one copied from the input included.
        av_dict_set(&context->metadata, tag.first.toUtf8().constData(),
                    value.isEmpty() ? nullptr : value.constData(), 0);
    }
    if (in->nb_chapters > 0) {
        context->chapters = static_cast<AVChapter **>(av_calloc(in->nb_chapters, sizeof(AVChapter *)));
        if (!context->chapters) {
            fail(tr("Couldn't copy the chapters"), AVERROR(ENOMEM));
            return false;
        }
        for (unsigned i = 0; i < in->nb_chapters; ++i) {
            const AVChapter *from = in->chapters[i];
            auto *chapter = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
            if (!chapter) {
                fail(tr("Couldn't copy the chapters"), AVERROR(ENOMEM));
                return false;
            }
            // nb_chapters grows only as chapters are made, so after a failed allocation the
            // context holds just the chapters made so far, freed with it.
            context->chapters[context->nb_chapters++] = chapter;
            chapter->id = from->id;
            chapter->time_base = from->time_base;
            chapter->start = from->start;
            chapter->end = from->end;
            av_dict_copy(&chapter->metadata, from->metadata, 0);
        }
    }
    // The context's url is the part file's path; the empty file made by PartFile is opened for
    // writing.
    result = avio_open2(&context->pb, context->url, AVIO_FLAG_WRITE, &context->interrupt_callback, nullptr);
    if (result < 0) {
        failOrCancel(tr("Couldn't write %1").arg(path), result);
        return false;
    }
    AVDictionary *options = nullptr;
    // The index goes in front once the media data is written: a player starts without seeking to the end.
    av_dict_set(&options, "movflags", "+faststart", 0);
    result = avformat_write_header(context, &options);
    // avformat_write_header takes the options it uses; whatever is left is freed here.
    av_dict_free(&options);
    if (result < 0) {
        failOrCancel(tr("Couldn't start %1").arg(m_writer.m_output), result);
        return false;
    }
    return true;
}

Mp4Writer::Result Mp4WriterRun::copyPackets(const VideoScan &scan)
{
    PacketPointer packet(av_packet_alloc());
    PacketPointer converted(av_packet_alloc());
    int videoPackets = 0;
    int result = 0;
    while ((result = m_in.read(packet.get())) >= 0) {
        if (m_writer.cancelled())
            return Mp4Writer::Result::Cancelled;
        const int index = packet->stream_index;
        const int out = index < m_map.size() ? m_map[index] : -1;
        if (out < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        if (index == m_video) {
            // The same file read the same way: a difference means it changed under us.
            if (videoPackets >= scan.pts.size() || packet->pts != scan.pts[videoPackets])
                return fail(
                    tr("%1 changed while it was written as %2").arg(m_writer.m_input, m_writer.m_output));
            // The scanned decoding time of this packet, in the order of the scan.
            packet->dts = scan.dts[videoPackets++];
        } else if (packet->dts == AV_NOPTS_VALUE) {
            // Streams other than the video take their presentation time as decoding time when they
            // have none.
            packet->dts = packet->pts;
        }
        AVPacket *written = packet.get();
        const auto converter = m_converters.find(index);
        if (converter != m_converters.end()) {
            if ((result = converter->second.convert(packet.get(), converted.get())) < 0)
                return fail(tr("Couldn't convert a subtitle of stream %1 at %2 ms")
                                .arg(index)
                                .arg(av_rescale_q(packet->pts, m_in.stream(index)->time_base, {1, 1000})),
                            result);
            // The converted packet is written in place of the original, which is released here.
            av_packet_unref(packet.get());
            // A subtitle that converts to an empty packet writes nothing.
            if (converted->size == 0)
                continue;
            written = converted.get();
        }
        av_packet_rescale_ts(written, m_in.stream(index)->time_base, m_out->streams[out]->time_base);
        written->stream_index = out;
        // The input's byte position means nothing in the output.
        written->pos = -1;
        // Takes the packet's reference.
        if ((result = av_interleaved_write_frame(m_out.get(), written)) < 0)
            return failOrCancel(tr("Couldn't write %1").arg(m_writer.m_output), result);
        m_writer.report(progressOf(25, 95));
    }
    if (result != AVERROR_EOF)
        return failOrCancel(tr("Couldn't read %1").arg(m_writer.m_input), result);
    // Fewer video packets than were scanned also means the input changed.
    if (videoPackets != scan.pts.size())
        return fail(tr("%1 changed while it was written as %2").arg(m_writer.m_input, m_writer.m_output));
    // The trailer rewrites the file to move the index in front, so progress stops at 95 until it
    // is done.
    m_writer.report(95);
    // Writes the index and moves it in front of the media data; the abort reaches it through the
    // interrupt callback.
    if ((result = av_write_trailer(m_out.get())) < 0)
        return failOrCancel(tr("Couldn't finish %1").arg(m_writer.m_output), result);
    // Closing here, not in OutputCloser, lets an error from the last write be reported; the closer
    // then finds pb null.
    result = avio_closep(&m_out->pb);
    if (result < 0)
        return fail(tr("Couldn't write %1").arg(m_writer.m_output), result);
    return Mp4Writer::Result::Written;
}

Mp4Writer::Result Mp4WriterRun::run()
{
    const QString &input = m_writer.m_input;
    const QString &output = m_writer.m_output;
    const std::optional<Mp4Flavour> flavour = mp4FlavourOf(output);
    if (!flavour)
        return fail(tr("%1 is no MP4, M4V or MOV name").arg(output));
    const QFileInfo target(output);
    // isSymLink also catches a dangling link, which exists() does not see.
    if (target.exists() || target.isSymLink())
        return fail(tr("%1 exists already").arg(output));
    m_inputSize = QFileInfo(input).size();

    int result = m_in.open(input, m_log);
    if (result < 0)
        return fail(tr("Couldn't open %1").arg(input), result);
    if ((result = m_in.findStreamInfo()) < 0)
        return fail(tr("Couldn't read the streams of %1").arg(input), result);
    m_video = m_in.firstVideoStream();
    VideoScan scan;
    // With no video stream the scan stays empty, and neither the parameter-set test nor the
    // decoding times apply.
    if (m_video >= 0 && !scanVideo(&scan))
        return m_writer.cancelled() ? Mp4Writer::Result::Cancelled : Mp4Writer::Result::Failed;
    // avc3 readers take the sets in band from the first picture on; without them there the record
    // would be used for pictures it does not describe.
    if (scan.foreignParameterSets && !scan.firstCarriesSets)
        return fail(tr("The video of %1 changes its parameter sets, but its first picture carries none of "
                       "its own; it cannot be written as %2")
                        .arg(input, mp4FlavourName(*flavour)));

    // Read again from the start with every stream; the demuxer's state after the scan is not trusted.
    m_in.close();
    if ((result = m_in.open(input, m_log)) < 0 || (result = m_in.findStreamInfo()) < 0)
        return fail(tr("Couldn't open %1").arg(input), result);

    PartFile part;
    QString error;
    if (!part.create(target, &error))
        return fail(tr("Couldn't write in %1: %2").arg(target.absolutePath(), error));
    if (!openOutput(part.path(), scan, *flavour)) {
        // m_out is reset before returning so the part file is closed before PartFile removes it.
        m_out.reset();
        return m_writer.cancelled() ? Mp4Writer::Result::Cancelled : Mp4Writer::Result::Failed;
    }
    const Mp4Writer::Result copied = copyPackets(scan);
    m_out.reset();
    if (copied != Mp4Writer::Result::Written)
        return copied;
    // A cancel after the last write still leaves no output: the part file is removed instead of
    // renamed.
    if (m_writer.cancelled())
        return Mp4Writer::Result::Cancelled;
    if (!part.keepAs(output, &error))
        return fail(tr("Couldn't rename %1 to %2: %3").arg(part.path(), output, error));
    // Messages logged during a write that succeeded are kept as warnings.
    for (const QString &line : m_log.take())
        m_writer.m_warnings << line;
    m_writer.report(100);
    return Mp4Writer::Result::Written;
}

Mp4Writer::Mp4Writer(const QString &input, const QString &output) : m_input(input), m_output(output) {}

void Mp4Writer::report(int percent)
{
    // Only a change reaches the callback; write sets m_lastPercent to -1, so the first report of
    // each write always goes through.
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    if (m_progress)
        m_progress(percent);
}

Mp4Writer::Result Mp4Writer::write()
{
    // Results of a previous write are cleared, so one writer can write again, each time through a
    // fresh run.
    m_error.clear();
    m_warnings.clear();
    m_sampleEntry.clear();
    m_lastPercent = -1;
    Mp4WriterRun run(*this);
    return run.run();
}
