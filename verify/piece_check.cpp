/*
 * Checks pieces of output, each a raw H.264 file, against the source on background threads.
 * PieceChecker's thread first indexes the source with MediaIndex, then two workers take requests
 * from a queue guarded by m_mutex. A request with a file is decoded by PieceDecoder, which
 * compares each picture with its planned source frame; a request without a file only hashes source
 * pictures. finish() closes the queue, waits for it to drain and returns the collected
 * PieceChecks; abort() closes the queue and makes the workers drop what is left.
 */
#include "verify/piece_check.h"

#include "verify/av_pointers.h"
#include "verify/decoder_log.h"
#include "verify/frame_comparison.h"
#include "verify/frame_reader.h"

#include <QElapsedTimer>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <limits>
#include <memory>

namespace {

// Decodes one raw stream and compares its pictures, in display order, with the source frames.
class PieceDecoder
{
public:
    PieceDecoder(const PieceCheckRequest &request, FrameReader &source, const std::atomic<bool> &abort)
        : m_source(source), m_abort(abort)
    {
        m_result.request = request;
    }

    PieceCheckResult run()
    {
        // A piece is complete only when nothing went wrong and it yields exactly as many pictures
        // as planned source frames; otherwise problem holds the first reason.
        if (open() && decodeAll() && m_result.problem.isEmpty()) {
            if (m_result.pictures.size() != m_result.request.sourceFrames.size())
                m_result.problem = QStringLiteral("%1 decodes to %2 frames, %3 planned")
                                       .arg(m_result.request.file)
                                       .arg(m_result.pictures.size())
                                       .arg(m_result.request.sourceFrames.size());
            else
                m_result.complete = true;
        }
        return m_result;
    }

private:
    bool open()
    {
        // The context is allocated here so that the log can be attached before opening and catch
        // the demuxer's own messages.
        AVFormatContext *opened = avformat_alloc_context();
        if (!opened)
            return problem(QStringLiteral("Out of memory"));
        m_log.attach(opened);
        // Raw H.264: the parser hands out one access unit per packet, in decoding order.
        const AVInputFormat *raw = av_find_input_format("h264");
        // avformat_open_input frees the context when it fails, so it is handed to m_format only
        // after success.
        if (avformat_open_input(&opened, m_result.request.file.toUtf8().constData(), raw, nullptr) < 0)
            return problem(QStringLiteral("Cannot open %1").arg(m_result.request.file));
        m_format.reset(opened);
        const AVCodec *decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_codec.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
        m_packet.reset(av_packet_alloc());
        m_frame.reset(av_frame_alloc());
        if (!m_codec || !m_packet || !m_frame)
            return problem(QStringLiteral("Out of memory"));
        m_log.attach(m_codec.get());
        // One thread, as for the output: a complaint belongs to the picture being decoded.
        m_codec->thread_count = 1;
        if (avcodec_open2(m_codec.get(), decoder, nullptr) < 0)
            return problem(QStringLiteral("Cannot open the decoder for %1").arg(m_result.request.file));
        return true;
    }

    bool decodeAll()
    {
        for (;;) {
            if (m_abort)
                return problem(QStringLiteral("Aborted"));
            const int read = av_read_frame(m_format.get(), m_packet.get());
            if (read == AVERROR_EOF)
                break;
            if (read < 0)
                return problem(QStringLiteral("Cannot read %1").arg(m_result.request.file));
            bool idr = false;
            // Each access unit's slice hash is stored at its decoding position; the units are
            // start-code-prefixed, hence a length size of 0.
            m_slicesInDecodingOrder << MediaIndex::sliceHash(m_packet->data, m_packet->size, 0, &idr);
            // The decoder hands each picture the time of its packet: here its place in decoding order.
            m_packet->pts = m_packet->dts = m_slicesInDecodingOrder.size() - 1;
            const int sent = avcodec_send_packet(m_codec.get(), m_packet.get());
            av_packet_unref(m_packet.get());
            if (sent < 0)
                return problem(QStringLiteral("Decoding %1 failed").arg(m_result.request.file));
            if (!receive())
                return false;
        }
        // A null packet drains the decoder, and receive() collects the pictures it still held
        // back.
        avcodec_send_packet(m_codec.get(), nullptr);
        return receive();
    }

    bool receive()
    {
        for (;;) {
            const int result = avcodec_receive_frame(m_codec.get(), m_frame.get());
            // The log is checked even when no picture came out, so a complaint raised while a
            // packet was sent fails the piece.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return complaints();
            if (result < 0)
                return problem(QStringLiteral("Decoding %1 failed").arg(m_result.request.file));
            // Complaints are checked before each comparison so that they are tied to the picture
            // just received.
            if (!complaints() || !compare())
                return false;
        }
    }

    bool complaints()
    {
        const QStringList lines = m_log.take();
        if (lines.isEmpty() && !(m_frame->flags & AV_FRAME_FLAG_CORRUPT) && !m_frame->decode_error_flags)
            return true;
        return problem(QStringLiteral("Decoding %1 reported \"%2\"")
                           .arg(m_result.request.file,
                                lines.isEmpty() ? QStringLiteral("a damaged frame") : lines.first()));
    }

    bool compare()
    {
        // Pictures arrive in display order, so the count so far is this picture's display index
        // and picks its planned source frame.
        const int display = m_result.pictures.size();
        const qint64 unit = m_frame->pts;
        // A picture beyond the plan, or a pts that is not a packet position, fails the piece.
        if (display >= m_result.request.sourceFrames.size() || unit < 0 ||
            unit >= m_slicesInDecodingOrder.size())
            return problem(QStringLiteral("%1 holds more frames than planned").arg(m_result.request.file));
        const int sourceFrame = m_result.request.sourceFrames.at(display);
        const AVFrame *source = m_source.frame(sourceFrame);
        // Complaints from decoding the source are taken and dropped here, so they do not count
        // against this piece.
        m_source.takeDecodeErrors();
        if (!source)
            return problem(QStringLiteral("Source frame %1 cannot be decoded: %2")
                               .arg(sourceFrame)
                               .arg(m_source.error()));
        const QString shape = FrameComparison::shapeDifference(m_frame.get(), source);
        if (!shape.isEmpty())
            return problem(QStringLiteral("Frame %1 of %2 does not match source frame %3: %4")
                               .arg(display)
                               .arg(m_result.request.file)
                               .arg(sourceFrame)
                               .arg(shape));
        m_result.slices << m_slicesInDecodingOrder.at(int(unit));
        m_result.pictures << FrameComparison::pictureHash(m_frame.get());
        // A re-encoded piece always gets a PSNR; a copied piece gets infinity when its picture is
        // identical to the source's.
        m_result.psnr << (m_result.request.reencoded || !FrameComparison::identical(m_frame.get(), source)
                              ? FrameComparison::psnr(m_frame.get(), source)
                              : std::numeric_limits<double>::infinity());
        m_result.decodedFrames += 1;
        return true;
    }

    bool problem(const QString &text)
    {
        // Only the first problem is kept; returning false lets callers write return problem(...).
        if (m_result.problem.isEmpty())
            m_result.problem = text;
        return false;
    }

    FrameReader &m_source;
    const std::atomic<bool> &m_abort;
    PieceCheckResult m_result;
    DecoderLog m_log;
    FormatPointer m_format;
    CodecPointer m_codec;
    PacketPointer m_packet;
    FramePointer m_frame;
    QVector<QByteArray> m_slicesInDecodingOrder;
};

} // namespace

PieceChecker::PieceChecker(const QString &source) : m_source(source)
{
    // The thread starts at once; the members it uses are constructed before this body runs.
    m_thread = std::thread([this] { run(); });
}

PieceChecker::~PieceChecker()
{
    // The destructor aborts rather than drains, so requests still queued are not decoded.
    abort();
    if (m_thread.joinable())
        m_thread.join();
}

void PieceChecker::add(const PieceCheckRequest &request)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Requests made after finish() or abort() are dropped without notice.
        if (m_closed)
            return;
        m_queue.push_back(request);
    }
    // The worker is notified after the lock is released, so it does not wake only to block on the
    // mutex.
    m_wake.notify_one();
}

void PieceChecker::addSourceFrames(const QVector<int> &frames)
{
    // A request without a file: the source frames alone.
    PieceCheckRequest request;
    request.sourceFrames = frames;
    add(request);
}

const PieceChecks &PieceChecker::finish()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // m_checks is read only after the thread has been joined, and with it both workers.
    return m_checks;
}

void PieceChecker::abort()
{
    // The flag is set before the queue closes, so a worker woken by the close sees it and returns.
    m_abort = true;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
}

void PieceChecker::run()
{
    // If the source cannot be indexed, no worker starts, sourceIndexed stays false and queued
    // requests are never decoded.
    if (!m_checks.source.read(m_source, m_abort))
        return;
    m_checks.sourceIndexed = true;
    // Two workers, each with a reader of its own: pieces added in a burst, or still queued when the
    // output's check waits for them, are not decoded one after the other on one processor.
    std::thread second([this] { work(); });
    work();
    second.join();
}

void PieceChecker::work()
{
    FrameReader source(m_checks.source);
    const bool opened = source.open(m_source);
    for (;;) {
        PieceCheckRequest request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_closed; });
            // After the queue closes a worker still empties it unless aborted, and it returns once
            // the queue is empty.
            if (m_queue.empty() || m_abort)
                return;
            request = m_queue.front();
            m_queue.pop_front();
        }
        QElapsedTimer timer;
        timer.start();
        if (request.file.isEmpty()) {
            // A request with no file only asks for source picture hashes, and its time adds to
            // sourceMs.
            hashSourceFrames(request.sourceFrames, source, opened);
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_checks.sourceMs += timer.elapsed();
            continue;
        }
        PieceCheckResult result;
        if (opened) {
            // decodedFrames counts the piece's pictures plus the source frames this reader decoded
            // for them.
            const int before = source.decodedFrames();
            result = PieceDecoder(request, source, m_abort).run();
            result.decodedFrames += source.decodedFrames() - before;
        } else {
            result.request = request;
            // Without an opened reader, each piece fails with the reader's error.
            result.problem = source.error();
        }
        result.elapsedMs = timer.elapsed();
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Results are keyed by piece, so a second request for the same piece replaces the first.
        m_checks.pieces.insert(request.piece, result);
    }
}

void PieceChecker::hashSourceFrames(const QVector<int> &frames, FrameReader &source, bool opened)
{
    const int before = source.decodedFrames();
    QHash<int, QByteArray> pictures;
    for (const int frame : frames) {
        // The loop stops early on abort, and with an unopened reader no frame is hashed.
        if (!opened || m_abort)
            break;
        // A frame that cannot be decoded is left to the output's check, which says why.
        if (const AVFrame *picture = source.frame(frame))
            pictures.insert(frame, FrameComparison::pictureHash(picture));
        source.takeDecodeErrors();
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The hashes are merged into the shared map under the lock, since both workers may add to it
    // at once.
    m_checks.sourcePictures.insert(pictures);
    m_checks.sourceDecodedFrames += source.decodedFrames() - before;
}
