#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSaveFile>

#include <cstdint>

// The payload of a NAL unit with the emulation-prevention bytes removed, and back.
QByteArray unescapedRbsp(const QByteArray &nal);
QByteArray escapedRbsp(const QByteArray &rbsp);
// The unit without trailing zero bytes, which belong to the next start code.
QByteArray trimmedNal(QByteArray nal);

// Splits an Annex B stream into NAL units (without start codes or trailing zero bytes) as the
// bytes arrive, so that a file of any size passes through a fixed buffer.
class AnnexBSplitter
{
public:
    // The NAL units completed by these bytes.
    QList<QByteArray> append(const QByteArray &bytes);
    // The last unit, at the end of the stream.
    QList<QByteArray> finish();
    // Start codes met so far: 0 after a whole stream means it is no Annex B stream.
    qint64 startCodes() const { return m_startCodes; }

private:
    QByteArray m_buffer;
    int m_searchFrom = 0;
    bool m_inNal = false;
    qint64 m_startCodes = 0;
};

// The length size of the NAL units in the packets of a track whose codec private data is an AVC
// configuration record (version 1, the length size in its fifth byte); 0 when it is none.
inline int avcLengthSize(const uint8_t *extradata, int size)
{
    return extradata && size >= 7 && extradata[0] == 1 ? (extradata[4] & 3) + 1 : 0;
}

// The parameter sets of an AVC configuration record, in its order: the sequence, then the picture
// parameter sets. A count or length that runs past the record ends the list.
QList<QByteArray> avcConfigurationUnits(const uint8_t *extradata, int size);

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

// Reads the raw stream at path block by block and hands nal(unit) every NAL unit in order; stops early
// when nal returns false. False, with the reason, when the file could not be read. startCodes: how many
// the stream had (up to where the walk stopped).
template <typename Nal>
bool forEachNalUnitOfFile(const QString &path, Nal nal, QString *error, qint64 *startCodes = nullptr)
{
    constexpr qint64 blockSize = 1 << 20;
    const auto tr = [](const char *text) { return QCoreApplication::translate("NalWalker", text); };
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = tr("Couldn't read %1: %2").arg(path, in.errorString());
        return false;
    }
    AnnexBSplitter splitter;
    const auto done = [&] {
        if (startCodes)
            *startCodes = splitter.startCodes();
        return true;
    };
    while (!in.atEnd()) {
        const QByteArray block = in.read(blockSize);
        if (block.isEmpty()) {
            *error = tr("Couldn't read %1: %2").arg(path, in.errorString());
            return false;
        }
        for (const QByteArray &unit : splitter.append(block)) {
            if (!nal(unit))
                return done();
        }
    }
    for (const QByteArray &unit : splitter.finish()) {
        if (!nal(unit))
            return done();
    }
    return done();
}

// Rewrites the raw stream at path in place through a sink that makeSink(out) builds on the new file:
// sink.add(nal) for every NAL unit in order, sink.finish() after the last, sink.failed(). The file is
// replaced only when the whole stream was read and written; done(sink) then reads the sink's figures.
template <typename MakeSink, typename Done>
bool rewriteRawStream(const QString &path, MakeSink makeSink, Done done, QString *error)
{
    constexpr qint64 blockSize = 4 << 20;
    const auto tr = [](const char *text) { return QCoreApplication::translate("NalSplitter", text); };
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = tr("Couldn't read %1: %2").arg(path, in.errorString());
        return false;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = tr("Couldn't write %1: %2").arg(path, out.errorString());
        return false;
    }
    AnnexBSplitter splitter;
    auto sink = makeSink(out);
    while (!in.atEnd()) {
        const QByteArray block = in.read(blockSize);
        if (block.isEmpty()) {
            *error = tr("Couldn't read %1: %2").arg(path, in.errorString());
            return false;
        }
        for (const QByteArray &nal : splitter.append(block))
            sink.add(nal);
    }
    for (const QByteArray &nal : splitter.finish())
        sink.add(nal);
    sink.finish();
    if (sink.failed() || !out.commit()) {
        *error = tr("Couldn't write %1: %2").arg(path, out.errorString());
        return false;
    }
    done(sink);
    return true;
}
