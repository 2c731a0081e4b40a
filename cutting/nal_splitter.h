#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QSaveFile>

// Splits an Annex B stream into NAL units (without start codes or trailing zero bytes) as the
// bytes arrive, so that a file of any size passes through a fixed buffer.
class NalSplitter
{
public:
    enum NalType
    {
        NonIdrSlice = 1,
        IdrSlice = 5,
        Sei = 6,
        Sps = 7,
        Pps = 8,
        AccessUnitDelimiter = 9,
        EndOfSequence = 10
    };

    // The NAL units completed by these bytes.
    QList<QByteArray> append(const QByteArray &bytes);
    // The last unit, at the end of the stream.
    QList<QByteArray> finish();

    static int typeOf(const QByteArray &nal);
    static bool isSlice(int type) { return type >= NonIdrSlice && type <= IdrSlice; }
    // True for the first slice of a picture (first_mb_in_slice 0).
    static bool startsPicture(const QByteArray &nal);
    // True when nal begins a new access unit after one that already holds a slice: a delimiter,
    // parameter sets or SEI, or the first slice of the next picture.
    static bool beginsAccessUnit(const QByteArray &nal);
    // True for an SEI unit with a recovery point message: the key frames of open GOPs carry one.
    static bool hasRecoveryPoint(const QByteArray &nal);
    // The payload with the emulation-prevention bytes removed, and back.
    static QByteArray unescaped(const QByteArray &nal);
    static QByteArray escaped(const QByteArray &rbsp);
    // The unit without trailing zero bytes, which belong to the next start code.
    static QByteArray trimmed(QByteArray nal);

private:
    QByteArray m_buffer;
    int m_searchFrom = 0;
    bool m_inNal = false;
};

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
    NalSplitter splitter;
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
