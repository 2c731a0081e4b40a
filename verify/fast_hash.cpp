/*
 * Keeps one FFmpeg MurmurHash3 state: it is allocated and initialised on construction, fed by
 * addData, finalised into a 16-byte digest by result, and freed on destruction.
 */
#include "verify/fast_hash.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/murmur3.h>
}

#include <QtGlobal>

FastHash::FastHash() : m_state(av_murmur3_alloc())
{
    Q_CHECK_PTR(m_state);
    av_murmur3_init(m_state);
}

FastHash::~FastHash()
{
    av_free(m_state);
}

void FastHash::addData(const uint8_t *data, size_t size)
{
    av_murmur3_update(m_state, data, size);
}

QByteArray FastHash::result()
{
    uint8_t digest[16] = {};
    av_murmur3_final(m_state, digest);
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest);
}
