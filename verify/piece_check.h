#pragma once

#include "verify/media_index.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class FrameReader;
class PieceDecoder;

// A piece of the output as written before the mux: a raw H.264 stream (an edge x264 wrote, a copy
// whose slice headers were renumbered, or the copied head of a group) and the source frames it
// shows, in display order.
struct PieceCheckRequest
{
    int piece = -1;
    QString file;
    QVector<int> sourceFrames;
    bool reencoded = true;
    // False: decoded for decoder errors only (a copy whose pictures the output's check compares
    // with the source's itself), to be parked for the join after it.
    bool compared = true;
};

// What the piece decoded to, frame by frame in display order. Complete only when every frame
// decoded without a complaint and the count matched; an incomplete piece is left to the output's check.
// A parked piece's decoder still holds its last pictures: it is complete once resumed with the
// output's packets after its join, or drained.
struct PieceCheckResult
{
    PieceCheckRequest request;
    bool complete = false;
    QString problem;                          // why it is not complete
    QVector<QByteArray> slices;               // hash of the coded slices
    QVector<QByteArray> pictures;             // hash of the decoded picture; empty when not compared
    QVector<double> psnr;                     // against the source frame; infinity when identical
    QVector<QByteArray> unitsInDecodingOrder; // hash of the coded slices of each access unit
    // Resumed after its join: the hashes of the output's pictures after the join that the decoder
    // went on with, by output frame, as a player decoding across the join shows them.
    QHash<int, QByteArray> picturesAfterJoin;
    int decodedFrames = 0; // of the piece and of the source
    qint64 elapsedMs = 0;
    std::shared_ptr<PieceDecoder> parked;
};

// Everything checked ahead of the mux, with the source's index it was checked against.
struct PieceChecks
{
    bool sourceIndexed = false;
    MediaIndex source;
    QHash<int, PieceCheckResult> pieces; // by piece
    // Hashes of decoded source frames the output's check compares with (the first frames after
    // the joins), by source frame, and what decoding them took.
    QHash<int, QByteArray> sourcePictures;
    int sourceDecodedFrames = 0;
    qint64 sourceMs = 0;
    bool outOfMemory = false; // a worker ran out of memory: what is here is incomplete
};

// Decodes pieces against the source on threads of its own while the job goes on, so that the
// output's check only has to prove that the output holds the same coded pictures. The source is
// indexed first, at once; then two workers take the pieces in the order they are added.
class PieceChecker
{
public:
    explicit PieceChecker(const QString &source);
    ~PieceChecker();
    PieceChecker(const PieceChecker &) = delete;
    PieceChecker &operator=(const PieceChecker &) = delete;

    void add(const PieceCheckRequest &request);
    // Decodes these source frames and keeps the hashes of their pictures.
    void addSourceFrames(const QVector<int> &frames);
    // Waits for every piece added; nothing may be added after it. An aborted checker returns what it
    // finished.
    const PieceChecks &finish();
    void abort();

private:
    void run();
    void work();
    // work() on a worker thread, where an exception would end the program.
    void workGuarded();
    void hashSourceFrames(const QVector<int> &frames, FrameReader &source, bool opened);

    const QString m_source;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_outOfMemory{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<PieceCheckRequest> m_queue;
    bool m_closed = false;
    PieceChecks m_checks;     // its pieces written under the mutex until the thread is joined
    qint64 m_parkedBytes = 0; // under the mutex
    std::thread m_thread;
};
