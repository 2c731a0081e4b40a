#pragma once

#include "video_frame.h"

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace frameserver {

// A small least-recently-used set of decoded frames; its size is fixed, so memory stays flat
// however long the source is.
class FrameCache
{
public:
    explicit FrameCache(size_t capacity) : m_capacity(capacity) {}

    FramePtr find(int n);
    void insert(int n, FramePtr frame);
    size_t size() const;

private:
    using Entry = std::pair<int, FramePtr>;
    size_t m_capacity;
    mutable std::mutex m_mutex;
    std::list<Entry> m_entries; // most recent first
    std::unordered_map<int, std::list<Entry>::iterator> m_index;
};

} // namespace frameserver
