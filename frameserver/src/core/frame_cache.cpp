/*
 * Keeps decoded frames in a list ordered by recency, with a hash map from frame number to list
 * node for constant-time lookup; every operation holds the one mutex, so calls from several
 * threads are serialised.
 */
#include "frame_cache.h"

namespace frameserver {

FramePtr FrameCache::find(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_index.find(n);
    if (it == m_index.end())
        return nullptr;
    // splice moves the node without invalidating the iterator stored in m_index, so a hit becomes
    // the most recent entry.
    m_entries.splice(m_entries.begin(), m_entries, it->second);
    return it->second->second;
}

void FrameCache::insert(int n, FramePtr frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_capacity == 0)
        return;
    const auto it = m_index.find(n);
    if (it != m_index.end()) {
        it->second->second = std::move(frame);
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return;
    }
    m_entries.emplace_front(n, std::move(frame));
    m_index[n] = m_entries.begin();
    // Evicts from the back, the least recently used, until the size is back at capacity.
    while (m_entries.size() > m_capacity) {
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
}

size_t FrameCache::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

} // namespace frameserver
