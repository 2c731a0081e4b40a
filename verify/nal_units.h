#pragma once

#include <QtGlobal>

#include <cstdint>

// The length size of the NAL units in the packets of an H.264 track whose codec private data is an
// AVC configuration record (version 1, the length size in its fifth byte); 0 when it is none.
inline int avcLengthSize(const uint8_t *extradata, int size)
{
    return extradata && size >= 7 && extradata[0] == 1 ? (extradata[4] & 3) + 1 : 0;
}

// Hands unit(nal, size) every NAL unit of an access unit, length-prefixed (lengthSize > 0, as in
// Matroska) or start-code-prefixed (a raw stream; the zero bytes before a start code left out).
// Returns the offset of a length that runs past the data, where the walk stopped, or -1.
template <typename Unit> int forEachNalUnit(const uint8_t *data, int size, int lengthSize, Unit unit)
{
    if (lengthSize > 0) {
        int offset = 0;
        while (offset + lengthSize <= size) {
            qint64 nalSize = 0;
            for (int i = 0; i < lengthSize; ++i)
                nalSize = (nalSize << 8) | data[offset + i];
            if (nalSize > size - offset - lengthSize)
                return offset;
            unit(data + offset + lengthSize, int(nalSize));
            offset += lengthSize + int(nalSize);
        }
        return -1;
    }
    int start = -1;
    for (int i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start >= 0) {
                int end = i;
                while (end > start && data[end - 1] == 0)
                    --end;
                unit(data + start, end - start);
            }
            start = i + 3;
            i += 2;
        }
    }
    if (start >= 0)
        unit(data + start, size - start);
    return -1;
}
