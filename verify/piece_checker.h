#pragma once

#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class FrameReader;
struct PieceChecks;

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
    // Its pieces written under the mutex until the thread is joined.
    const std::unique_ptr<PieceChecks> m_checks;
    qint64 m_parkedBytes = 0; // under the mutex
    std::thread m_thread;
};
