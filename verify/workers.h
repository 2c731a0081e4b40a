#pragma once

#include <QtGlobal>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

// As many workers as there are processors, at most one per item.
inline int workerCount(int items)
{
    return qBound(1, int(std::thread::hardware_concurrency()), qMax(1, items));
}

// Runs work(item, worker) for every item on workerCount(items) workers, the calling thread one of
// them: the next idle worker takes the next item.
template <typename Work> void onWorkers(int items, const std::atomic<bool> &abort, Work work)
{
    const int workers = workerCount(items);
    std::atomic<int> next{0};
    const auto worker = [&](int w) {
        for (int item = next++; item < items && !abort; item = next++)
            work(item, w);
    };
    std::vector<std::future<void>> pending;
    for (int w = 1; w < workers; ++w)
        pending.push_back(std::async(std::launch::async, worker, w));
    worker(0);
    for (std::future<void> &started : pending)
        started.get();
}
