#pragma once

#include "codec/h264_syntax.h"

#include <QString>

#include <atomic>
#include <functional>

// Reads the sequence and picture parameter sets of a raw H.264 (Annex B) stream file in its order,
// with their syntax elements, and on request the start of every coded slice (first_mb_in_slice,
// slice_type, slice_qp). Slices are read from their first bytes only, so streams of any length need
// little memory.
class H264StreamReader
{
public:
    enum class Unit
    {
        Sps,
        Pps,
        Slice
    };
    struct Event
    {
        Unit unit = Unit::Sps;
        SyntaxFields fields; // those read, also before an error
        QString error;       // why the unit could not be read whole; empty when it was
    };
    struct Outcome
    {
        QString ioError;       // the file could not be opened or read: why
        bool opened = false;   // ioError came after the file was opened
        qint64 bytes = 0;      // read from the file
        qint64 startCodes = 0; // 0 with bytes: no Annex B stream
        int parameterSets = 0; // read whole
        int damaged = 0;       // units that could not be read whole
        bool stopped = false;  // ended by the stop flag
    };
    using Handler = std::function<void(const Event &event)>;

    // handler gets every parameter set (and with slices every slice) in stream order. stop, when given,
    // is checked between blocks: the read ends early once it is set.
    static Outcome read(const QString &path, bool slices, const Handler &handler,
                        const std::atomic<bool> *stop = nullptr);
};
