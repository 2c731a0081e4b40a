/*
 * Decides whether an MP4 or MOV file places its whole sample index in a single unfragmented moov.
 * It also feeds a file to FFmpeg through an AVIOContext whose read and seek callbacks keep their
 * own position. While m_skipping is set, reads give zeros but still advance that position.
 */
#include "ffmpeg/movie_index_input.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <QtEndian>

#include <cstring>

namespace {

constexpr int bufferSize = 64 * 1024;
// Top-level boxes walked before giving up: a whole movie has a handful; fragmented ones stop at the first
// moof.
constexpr int maximumBoxes = 100000;

struct BoxHeader
{
    QByteArray type;
    qint64 size = 0;       // the whole box
    qint64 headerSize = 0; // 8, or 16 with a 64-bit size
};

// The box header at pos of file, whose boxes end at end; none when it is not a sound one.
bool readBoxHeader(QFile &file, qint64 pos, qint64 end, BoxHeader *box)
{
    // A box needs at least its 8-byte size and type before end.
    if (pos + 8 > end || !file.seek(pos))
        return false;
    // 16 bytes cover a 64-bit size; near the file's end fewer come back.
    const QByteArray bytes = file.read(16);
    if (bytes.size() < 8)
        return false;
    box->type = bytes.mid(4, 4);
    const quint32 size32 = qFromBigEndian<quint32>(bytes.constData());
    box->headerSize = 8;
    box->size = size32;
    // Size 1 means the real size follows in 64 bits; size 0 means the box runs to end, e.g. pos
    // 100 and end 1000 give 900.
    if (size32 == 1) {
        if (bytes.size() < 16)
            return false;
        box->size = qint64(qFromBigEndian<quint64>(bytes.constData() + 8));
        box->headerSize = 16;
    } else if (size32 == 0) {
        box->size = end - pos;
    }
    // Rejects a size below its own header or past end; since every size is then at least 8, the
    // walk always moves forward.
    return box->size >= box->headerSize && box->size <= end - pos;
}

} // namespace

MovieIndexInput::~MovieIndexInput()
{
    if (m_context) {
        // The buffer may have been replaced by FFmpeg: free the one it holds now.
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
}

bool MovieIndexInput::placesEverySample(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 end = file.size();
    bool movie = false;
    qint64 pos = 0;
    // Walks top-level boxes in turn; an unreadable header, a moof or too many boxes all mean no.
    for (int boxes = 0; pos < end; ++boxes) {
        BoxHeader box;
        if (boxes == maximumBoxes || !readBoxHeader(file, pos, end, &box) || box.type == "moof")
            return false;
        if (box.type == "moov") {
            if (movie)
                return false; // a second movie: not a layout the skipped reading is sure of
            movie = true;
            const qint64 moovEnd = pos + box.size;
            // Inside moov, an mvex announces fragments, so the samples are not all placed there.
            for (qint64 child = pos + box.headerSize; child < moovEnd;) {
                BoxHeader inner;
                if (!readBoxHeader(file, child, moovEnd, &inner) || inner.type == "mvex")
                    return false;
                child += inner.size;
            }
        }
        pos += box.size;
    }
    return movie;
}

bool MovieIndexInput::open(const QString &path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_size = m_file.size();
    unsigned char *buffer = static_cast<unsigned char *>(av_malloc(bufferSize));
    if (!buffer)
        return false;
    // With write_flag 0 and no write callback the context only reads; this comes back as opaque to
    // both callbacks.
    m_context = avio_alloc_context(buffer, bufferSize, 0, this, &MovieIndexInput::read, nullptr,
                                   &MovieIndexInput::seek);
    if (!m_context) {
        av_free(buffer);
        return false;
    }
    return true;
}

int MovieIndexInput::read(void *opaque, unsigned char *buffer, int size)
{
    MovieIndexInput *input = static_cast<MovieIndexInput *>(opaque);
    const qint64 left = input->m_size - input->m_position;
    if (left <= 0)
        return AVERROR_EOF;
    // At most what is left, e.g. size 65536 with 1000 bytes left reads 1000.
    const int wanted = int(qMin<qint64>(size, left));
    if (input->m_skipping) {
        // Skipping fills the range with zeros without touching the file, yet moves the position as
        // a read would.
        std::memset(buffer, 0, size_t(wanted));
        input->m_position += wanted;
        return wanted;
    }
    if (!input->m_file.seek(input->m_position))
        return AVERROR(EIO);
    const qint64 got = input->m_file.read(reinterpret_cast<char *>(buffer), wanted);
    if (got <= 0)
        return got == 0 ? AVERROR_EOF : AVERROR(EIO);
    input->m_position += got;
    return int(got);
}

int64_t MovieIndexInput::seek(void *opaque, int64_t offset, int whence)
{
    MovieIndexInput *input = static_cast<MovieIndexInput *>(opaque);
    const qint64 size = input->m_size;
    // AVSEEK_FORCE is masked off; AVSEEK_SIZE asks for the size without moving.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += input->m_position;
        break;
    case SEEK_END:
        offset += size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // Offsets past the end are accepted; the next read then returns AVERROR_EOF.
    if (offset < 0)
        return AVERROR(EINVAL);
    input->m_position = offset;
    return offset;
}
