#pragma once

// What the readers of H.264 syntax share: the one error they throw and the element reader.

#include "codec/bit_reader.h"
#include "codec/h264_syntax.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace H264SyntaxPrivate {

struct ParseError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Reads elements, records them when there is a list, and throws on the first fault.
struct Recorder
{
    BitReader &reader;
    SyntaxFields *fields;

    void check() const
    {
        if (reader.fault() == BitReader::Fault::LongCode)
            throw ParseError("an Exp-Golomb code is longer than 32 bits");
        if (!reader.ok())
            throw ParseError("the parameter set ends early");
    }
    void record(const QByteArray &name, qint64 value) const
    {
        if (fields && !name.isEmpty())
            fields->append(SyntaxField(name, value));
    }
    quint32 u(const QByteArray &name, int bits)
    {
        const quint32 value = reader.u(bits);
        check();
        record(name, value);
        return value;
    }
    bool flag(const QByteArray &name) { return u(name, 1) != 0; }
    quint32 ue(const QByteArray &name, quint32 maximum = UINT32_MAX)
    {
        const quint32 value = reader.ue();
        check();
        record(name, value);
        if (value > maximum)
            throw ParseError(std::string(name.constData()) + " is out of range (" + std::to_string(value) +
                             ")");
        return value;
    }
    qint32 se(const QByteArray &name)
    {
        const qint32 value = reader.se();
        check();
        record(name, value);
        return value;
    }
};

inline void setError(QString *error, const std::exception &fault)
{
    if (error)
        *error = QString::fromUtf8(fault.what());
}

} // namespace H264SyntaxPrivate
