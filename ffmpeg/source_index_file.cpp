/*
 * Saves a SourceIndex to a binary file and loads it back. The file holds a fixed little-endian
 * header of 136 bytes (magic, format version, frame record size, the source's signature, the
 * avformat version, the stream's description, the counts and a zero-padded container name), then
 * 32-byte frame records and 24-byte jump records in decoding order, closed by a SHA-1 of
 * everything before it. save builds the whole image in memory with Writer and hands it to
 * QSaveFile. load checks size, magic, hash, version, signature and FFmpeg version before parsing
 * with Reader, then passes the records to SourceIndex::assign, which derives the display order and
 * the rest.
 */
#include "ffmpeg/source_index_file.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <cstring>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SourceIndexFile", text);
}

// Compared with the start of the file before anything else is parsed.
constexpr char magic[8] = {'C', 'W', 'S', 'R', 'C', 'I', 'D', 'X'};
// The size of a SHA-1 digest; also the width of the stored source hash, which is padded with zeros
// or cut to fit.
constexpr int hashSize = 20;
// The container name is cut to 32 bytes on save, and read back up to its first zero.
constexpr int nameSize = 32;
// pts, dts and position (8 bytes each), size and flags (4 each); stored in the header so that a
// file with another record layout is refused.
constexpr int frameSize = 32;
// Three 64-bit values per jump.
constexpr int jumpSize = 24;
// magic, version, frame size, source size and time, source hash, demuxer version, stream index,
// time base, codec, width, height, frame count, jump count, container name.
constexpr int headerSize = 8 + 4 + 4 + 8 + 8 + hashSize + 4 + 4 + 8 + 8 + 4 + 4 + 4 + 8 + 8 + nameSize;
// Bounds the jump count read from a file, so the size check below cannot overflow.
constexpr qint64 maximumJumps = SourceIndex::maximumFrames();

class Writer
{
public:
    explicit Writer(QByteArray &bytes) : m_bytes(bytes) {}
    void raw(const char *data, int size) { m_bytes.append(data, size); }
    // Little-endian on every host, so a file reads back the same on any machine.
    void u32(quint32 value) { append(qToLittleEndian(value)); }
    void i32(qint32 value) { append(qToLittleEndian(value)); }
    void i64(qint64 value) { append(qToLittleEndian(value)); }

private:
    template <typename T> void append(T value)
    {
        m_bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    QByteArray &m_bytes;
};

// Reads within bytes; every read past the end gives zeros and marks the reader failed.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}
    // A short read still yields size bytes (zeros), so the caller can go on parsing and check
    // failed() once at the end.
    QByteArray raw(int size)
    {
        if (!fits(size))
            return QByteArray(size, '\0');
        const QByteArray part = m_bytes.mid(m_pos, size);
        m_pos += size;
        return part;
    }
    quint32 u32() { return take<quint32>(); }
    qint32 i32() { return take<qint32>(); }
    qint64 i64() { return take<qint64>(); }
    bool failed() const { return m_failed; }

private:
    // Sticky: once a read fails, every later one fails too. The size is compared with what is
    // left, not added to m_pos, so it cannot overflow.
    bool fits(int size)
    {
        if (m_failed || size > m_bytes.size() - m_pos)
            m_failed = true;
        return !m_failed;
    }
    template <typename T> T take()
    {
        // Returns zero, which the field checks after the reads reject.
        if (!fits(sizeof(T)))
            return 0;
        T value;
        // memcpy, since a field's offset in the array need not be aligned for T.
        std::memcpy(&value, m_bytes.constData() + m_pos, sizeof value);
        m_pos += sizeof value;
        return qFromLittleEndian(value);
    }
    const QByteArray &m_bytes;
    int m_pos = 0;
    bool m_failed = false;
};

std::optional<SourceIndex> rejected(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

} // namespace

// The hash as hex digits, then "-", the size in bytes and ".index".
QString SourceIndexFile::fileName(const FileSignature &signature)
{
    return QStringLiteral("%1-%2.index").arg(QString::fromLatin1(signature.hash.toHex())).arg(signature.size);
}

bool SourceIndexFile::save(const QString &path, const SourceIndex &index, const FileSignature &signature,
                           QString *error)
{
    const std::vector<IndexedFrame> &frames = index.frames();
    const std::vector<TimestampJump> &jumps = index.jumps();
    QByteArray bytes;
    // For 1000 frames and no jumps: 136 + 32000 + 20 = 32156 bytes.
    bytes.reserve(int(headerSize + frames.size() * frameSize + jumps.size() * jumpSize + hashSize));
    Writer out(bytes);
    out.raw(magic, sizeof magic);
    out.u32(version());
    out.u32(frameSize);
    out.i64(signature.size);
    out.i64(signature.modifiedNanoseconds);
    out.raw(signature.hash.leftJustified(hashSize, '\0', true).constData(), hashSize);
    // load refuses a file whose recorded version differs from the running library's.
    out.u32(avformat_version());
    out.i32(index.streamIndex());
    out.i64(index.timeBase().num);
    out.i64(index.timeBase().den);
    out.i32(index.codecId());
    out.i32(index.width());
    out.i32(index.height());
    out.i64(qint64(frames.size()));
    out.i64(qint64(jumps.size()));
    out.raw(index.containerName().toUtf8().leftJustified(nameSize, '\0', true).constData(), nameSize);
    for (const IndexedFrame &frame : frames) {
        out.i64(frame.pts);
        out.i64(frame.dts);
        out.i64(frame.position);
        out.i32(frame.size);
        out.u32(frame.flags);
    }
    for (const TimestampJump &jump : jumps) {
        out.i64(jump.frame);
        out.i64(jump.previousDts);
        out.i64(jump.dts);
    }
    // load recomputes this over all but the last 20 bytes.
    bytes.append(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));

    // QSaveFile replaces the file at path only on commit, so a failed write leaves any earlier
    // index in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = tr("the index cannot be written to %1 (%2)").arg(path, file.errorString());
        return false;
    }
    return true;
}

std::optional<SourceIndex> SourceIndexFile::load(const QString &path, const FileSignature &signature,
                                                 QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return rejected(why, tr("%1 cannot be read (%2)").arg(path, file.errorString()));
    // The largest file the counts allow; anything bigger is not ours and is not read into memory.
    const qint64 largest = headerSize + SourceIndex::maximumFrames() * (frameSize + jumpSize) + hashSize;
    // The smallest file accepted is an empty header plus hash (156 bytes). The largest is 136 +
    // 4,000,000 × 56 + 20 = 224,000,156 bytes.
    if (file.size() < headerSize + hashSize || file.size() > largest)
        return rejected(why, tr("%1 is not an index (%2 bytes)").arg(path).arg(file.size()));
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size())
        return rejected(why, tr("%1 cannot be read (%2)").arg(path, file.errorString()));
    if (!bytes.startsWith(QByteArray::fromRawData(magic, sizeof magic)))
        return rejected(why, tr("%1 is not an index").arg(path));
    // A view into bytes, not a copy; bytes stays alive for as long as body is used.
    const QByteArray body = QByteArray::fromRawData(bytes.constData(), bytes.size() - hashSize);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha1) != bytes.right(hashSize))
        return rejected(why, tr("%1 is damaged").arg(path));

    Reader in(body);
    in.raw(sizeof magic);
    // || stops early: the frame size is read only when the version matches.
    if (in.u32() != version() || in.u32() != frameSize)
        return rejected(why, tr("%1 is an index of another version").arg(path));
    FileSignature saved;
    saved.size = in.i64();
    saved.modifiedNanoseconds = in.i64();
    saved.hash = in.raw(hashSize);
    // A different size, modification time or hash means the source has changed since the index was
    // made.
    if (saved != signature)
        return rejected(why, tr("%1 was made from another state of the source").arg(path));
    if (in.u32() != avformat_version())
        return rejected(why, tr("%1 was made by another version of FFmpeg").arg(path));
    const qint32 streamIndex = in.i32();
    const qint64 num = in.i64();
    const qint64 den = in.i64();
    const qint32 codecId = in.i32();
    const qint32 width = in.i32();
    const qint32 height = in.i32();
    const qint64 frameCount = in.i64();
    const qint64 jumpCount = in.i64();
    const QByteArray name = in.raw(nameSize);
    // The counts are bounded before the products are taken. For example, 1000 frames and 2 jumps
    // require a body of 136 + 32000 + 48 = 32184 bytes.
    if (in.failed() || frameCount <= 0 || frameCount > SourceIndex::maximumFrames() || jumpCount < 0 ||
        jumpCount > maximumJumps || body.size() != headerSize + frameCount * frameSize + jumpCount * jumpSize)
        return rejected(why, tr("%1 is damaged").arg(path));
    std::vector<IndexedFrame> frames(static_cast<size_t>(frameCount));
    for (IndexedFrame &frame : frames) {
        frame.pts = in.i64();
        frame.dts = in.i64();
        frame.position = in.i64();
        frame.size = in.i32();
        frame.flags = in.u32();
        // Rejects a negative size and any flag bit beyond the three known ones.
        if (frame.size < 0 ||
            frame.flags & ~quint32(IndexedFrame::Key | IndexedFrame::Corrupt | IndexedFrame::Discard))
            return rejected(why, tr("%1 is damaged").arg(path));
    }
    std::vector<TimestampJump> jumps(static_cast<size_t>(jumpCount));
    for (TimestampJump &jump : jumps) {
        jump.frame = in.i64();
        jump.previousDts = in.i64();
        jump.dts = in.i64();
    }
    SourceIndex index;
    // No zero means the name filled all 32 bytes.
    const int nameLength = name.indexOf('\0');
    // assign rejects an invalid time base, an empty or oversized frame list, and jumps outside
    // 1..frames-1.
    if (in.failed() || num <= 0 || den <= 0 ||
        !index.assign(streamIndex, Rational(num, den), codecId, width, height,
                      QString::fromUtf8(name.left(nameLength < 0 ? nameSize : nameLength)), std::move(frames),
                      std::move(jumps)))
        return rejected(why, tr("%1 is damaged").arg(path));
    return index;
}
