#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

struct AVMurMur3;

// A 128-bit MurmurHash3 of the bytes added: many times faster than MD5, and the check only
// compares what our own tools wrote with what the source holds, where no one chooses collisions.
class FastHash
{
public:
    FastHash();
    ~FastHash();
    FastHash(const FastHash &) = delete;
    FastHash &operator=(const FastHash &) = delete;

    void addData(const uint8_t *data, size_t size);
    void addData(const char *data, size_t size) { addData(reinterpret_cast<const uint8_t *>(data), size); }
    // The hash of everything added; the hash is spent afterwards.
    QByteArray result();

private:
    AVMurMur3 *m_state = nullptr;
};
