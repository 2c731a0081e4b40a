/*
 * Checks pieces on threads of their own while the job goes on. The constructor starts run(), which
 * indexes the source and then works off the queue with up to two workers, each holding its own
 * FrameReader. add() and addSourceFrames() queue requests under m_mutex and wake a worker.
 * finish() closes the queue, joins the thread and hands back the gathered PieceChecks; abort()
 * also closes the queue and raises the flag that workers and decoders poll. Results, source totals
 * and the parked-byte total are written only under m_mutex.
 */
#include "verify/piece_checker.h"

#include "verify/piece_check.h"

#include "verify/frame_comparison.h"
#include "verify/frame_reader.h"
#include "verify/piece_decoder.h"

#include <QElapsedTimer>

#include <memory>
#include <new>
#include <system_error>

namespace {

// What decoders parked at the ends of pieces may keep in all.
const qint64 s_parkedBytesAllowed = qint64(512) << 20;

} // namespace

PieceChecker::PieceChecker(const QString &source)
    : m_source(source), m_checks(std::make_unique<PieceChecks>())
{
    // Started in the body, after every member is built, so run() finds m_checks and the queue
    // ready.
    m_thread = std::thread([this] { run(); });
}

PieceChecker::~PieceChecker()
{
    // Aborting before the join wakes a worker that is waiting and makes it return, rather than
    // working off what is still queued.
    abort();
    if (m_thread.joinable())
        m_thread.join();
}

void PieceChecker::add(const PieceCheckRequest &request)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Requests that come after finish() or abort() are dropped without a word.
        if (m_closed)
            return;
        m_queue.push_back(request);
    }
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
        // Closing alone lets the workers finish everything already queued: work() returns early
        // only on an empty queue or an abort.
        m_closed = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Copied after the join, when no worker writes to m_checks any more.
    m_checks->outOfMemory = m_outOfMemory;
    return *m_checks;
}

void PieceChecker::abort()
{
    m_abort = true;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
}

void PieceChecker::run()
{
    try {
        // If indexing fails or is aborted, no worker starts, and finish() returns with
        // sourceIndexed false and no pieces.
        if (!m_checks->source.read(m_source, m_abort))
            return;
    } catch (const std::bad_alloc &) {
        m_outOfMemory = true;
        return;
    }
    m_checks->sourceIndexed = true;
    // Two workers, each with a reader of its own: pieces added in a burst, or still queued when the
    // output's check waits for them, are not decoded one after the other on one processor.
    std::thread second;
    try {
        second = std::thread([this] { workGuarded(); });
    } catch (const std::system_error &) {
        // No second thread to be had: one does all the work.
    }
    workGuarded();
    if (second.joinable())
        second.join();
}

void PieceChecker::workGuarded()
{
    try {
        work();
    } catch (const std::bad_alloc &) {
        m_outOfMemory = true;
        abort();
    }
}

void PieceChecker::work()
{
    FrameReader source(m_checks->source);
    // A source that will not open does not stop the loop: each piece gets the reader's error as
    // its problem, and source-frame requests hash nothing.
    const bool opened = source.open(m_source);
    for (;;) {
        PieceCheckRequest request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_closed; });
            // After closing, the queue is still drained; on abort the worker returns even with
            // requests waiting.
            if (m_queue.empty() || m_abort)
                return;
            request = m_queue.front();
            m_queue.pop_front();
        }
        QElapsedTimer timer;
        timer.start();
        // An empty file marks a request from addSourceFrames().
        if (request.file.isEmpty()) {
            hashSourceFrames(request.sourceFrames, source, opened);
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_checks->sourceMs += timer.elapsed();
            continue;
        }
        PieceCheckResult result;
        if (opened) {
            // The reader belongs to this worker, so the difference in its count is the source
            // decoding done for this piece alone.
            const int before = source.decodedFrames();
            const auto decoder = std::make_shared<PieceDecoder>(request, source, m_abort);
            bool park = false;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // The total is read before decoding and the piece's bytes are added after it, so a
                // piece may park whenever the total so far is under 512 MiB.
                park = m_parkedBytes < s_parkedBytesAllowed;
            }
            result = decoder->run(park);
            result.decodedFrames += source.decodedFrames() - before;
            if (decoder->isParked()) {
                // A parked decoder later builds its result from its own copy, so the source work
                // and time are recorded there too.
                decoder->addAheadWork(source.decodedFrames() - before, timer.elapsed());
                result.parked = decoder;
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_parkedBytes += decoder->parkedBytes();
            }
        } else {
            result.request = request;
            result.problem = source.error();
        }
        result.elapsedMs = timer.elapsed();
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A second result for the same piece number replaces the first.
        m_checks->pieces.insert(request.piece, result);
    }
}

void PieceChecker::hashSourceFrames(const QVector<int> &frames, FrameReader &source, bool opened)
{
    const int before = source.decodedFrames();
    QHash<int, QByteArray> pictures;
    for (const int frame : frames) {
        // On abort, or with no source, hashing stops; the frames hashed so far are still kept.
        if (!opened || m_abort)
            break;
        // A frame that cannot be decoded is left to the output's check, which says why.
        if (const AVFrame *picture = source.frame(frame))
            pictures.insert(frame, FrameComparison::pictureHash(picture));
        // The errors gathered while reading this frame are taken and dropped here, so they are not
        // left for the next read.
        source.takeDecodeErrors();
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_checks->sourcePictures.insert(pictures);
    m_checks->sourceDecodedFrames += source.decodedFrames() - before;
}
