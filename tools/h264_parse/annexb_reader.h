#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

// Walks an Annex-B byte stream in fixed-size reads and hands over the NAL units of the
// wanted types (header byte first, without start code and trailing zero bytes). Slices are
// skipped without being stored, so streams of any length need little memory.
class AnnexBReader
{
public:
    using Handler = std::function<void(const std::vector<uint8_t> &nal)>;

    // headerTypes: wanted types of which only the first bytes are handed over (slice headers).
    AnnexBReader(std::vector<int> wantedTypes, Handler handler, std::vector<int> headerTypes = {});

    // False on a read error.
    bool read(std::FILE *file);

    uint64_t startCodes() const { return m_startCodes; }
    uint64_t bytesRead() const { return m_bytesRead; }

private:
    void finishNal();

    std::vector<int> m_wanted;
    Handler m_handler;
    std::vector<int> m_headerTypes;
    bool m_headerOnly = false;
    std::vector<uint8_t> m_nal;
    bool m_collecting = false;
    bool m_expectHeader = false;
    int m_zeros = 0;
    uint64_t m_startCodes = 0;
    uint64_t m_bytesRead = 0;
};
