#pragma once

#include "common/rational.h"

#include <QString>

#include <atomic>
#include <functional>
#include <vector>

// One frame (packet) of the indexed stream, as the demuxer gives it: 32 bytes, so an hour at 60
// frames per second (216,000 frames) costs under 7 MB with its place in the display order.
struct IndexedFrame
{
    enum Flag : quint32
    {
        Key = 1,     // the demuxer marks it a random access point (IDR or recovery point)
        Corrupt = 2, // the demuxer found it damaged
        Discard = 4, // to be decoded but not shown (an MP4 edit list cuts it away)
    };
    static constexpr qint64 noTimestamp = INT64_MIN; // FFmpeg's AV_NOPTS_VALUE

    // In the stream's time base, exactly as the container stores them; noTimestamp where it stores
    // none (Matroska keeps no dts: its frames are in decoding order, and FFmpeg's guess is not taken).
    qint64 pts = noTimestamp;
    qint64 dts = noTimestamp;
    qint64 position = -1; // byte offset of the packet in the file; -1 when unknown
    qint32 size = 0;      // bytes
    quint32 flags = 0;

    bool isKey() const { return flags & Key; }
    bool operator==(const IndexedFrame &other) const
    {
        return pts == other.pts && dts == other.dts && position == other.position && size == other.size &&
               flags == other.flags;
    }
};

// Where the decoding timestamps do not run on as they should: they stand still or go back, or leap
// forward by more than jumpSeconds() (a transport stream spliced, or wrapped where FFmpeg could not
// unwrap it: it takes a leap back for a wrap and adds 2^33). Recorded, never smoothed over: a cut
// across one must be refused or handled knowingly. Matroska stores no dts and has none to record.
struct TimestampJump
{
    qint64 frame = 0; // decoding index of the frame after the jump
    qint64 previousDts = 0;
    qint64 dts = 0;
    bool operator==(const TimestampJump &other) const
    {
        return frame == other.frame && previousDts == other.previousDts && dts == other.dts;
    }
};

// A picture, sound or subtitle stream of the indexed file, as FFmpeg's demuxer finds it (data streams
// such as MP4 time codes, and cover pictures, left out).
struct IndexedStream
{
    enum class Kind : char
    {
        Video,
        Audio,
        Subtitles,
    };
    Kind kind = Kind::Video;
    QString codec; // FFmpeg's codec name: "h264", "aac", "mov_text"
};

// The frames of a source's first video stream, read in one pass over the file without decoding:
// timestamps, key flags, sizes and positions in decoding order, and the display order made from them.
// An MP4/MOV whose movie box places every frame is indexed from that box, its samples unread.
class SourceIndex
{
public:
    enum class Reading : char
    {
        Packets,  // every packet of the stream read from the file (its data passed over)
        MovieBox, // MP4/MOV: the frames as the movie box places them, their data not read at all
    };
    enum class Status : char
    {
        Done,
        Aborted, // the abort flag was set
        Failed,  // error() says why
    };
    // bytesDone of bytesTotal (0 when unknown) read so far; called every few MiB and at the end.
    using Progress = std::function<void(qint64 bytesDone, qint64 bytesTotal)>;

    // The most frames indexed: 4 million frames are over 18 hours at 60 frames per second and cost
    // 144 MB; a longer stream is refused rather than filling memory.
    static constexpr qint64 maximumFrames() { return 4000000; }
    static constexpr int jumpSeconds() { return 5; }

    // Reads path's first video stream (not an attached picture), with the demuxer of the container
    // its content shows (Matroska/WebM, MP4/MOV, MPEG-TS/M2TS; anything else fails naming what it is).
    // abort, when set from another thread, ends the reading within one packet.
    Status build(const QString &path, const Progress &progress = {},
                 const std::atomic<bool> *abort = nullptr);
    QString error() const { return m_error; }
    // How the frames were found.
    Reading reading() const { return m_reading; }

    // What the stream is.
    int streamIndex() const { return m_streamIndex; } // FFmpeg's stream index
    Rational timeBase() const { return m_timeBase; }
    int codecId() const { return m_codecId; } // FFmpeg's AVCodecID
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The display matrix's rotation in degrees, as FFmpeg reads it (MP4/MOV from phones); 0 without one.
    double rotation() const { return m_rotation; }
    // Every picture, sound and subtitle stream of the file, in its order.
    const std::vector<IndexedStream> &streams() const { return m_streams; }
    QString containerName() const
    {
        return m_containerName;
    } // FFmpeg's demuxer: "matroska,webm", "mpegts", ...

    // Decoding order.
    const std::vector<IndexedFrame> &frames() const { return m_frames; }
    // Decoding indices in display order (by pts; a frame without one by its dts).
    const std::vector<qint32> &displayOrder() const { return m_displayOrder; }
    const std::vector<TimestampJump> &jumps() const { return m_jumps; }

    // Where decoding can start: the first key frame in decoding order, -1 when there is none. The
    // frames before it (a recording that starts mid-group) cannot be decoded.
    qint64 firstKeyFrame() const { return m_firstKeyFrame; }
    // Frames decoded after the first key frame but shown before it: leading pictures of an open
    // group that may refer to pictures the file does not hold.
    qint64 leadingFrames() const { return m_leadingFrames; }
    // The smallest pts: where the stream's time starts (near 1.4 s or anywhere in a transport stream,
    // below 0 with an MP4 edit list). noTimestamp when no frame has one.
    qint64 startPts() const { return m_startPts; }

    // The stream's description and frames as read back from a saved index; derives the rest.
    bool assign(int streamIndex, Rational timeBase, int codecId, int width, int height,
                const QString &containerName, std::vector<IndexedFrame> frames,
                std::vector<TimestampJump> jumps);

private:
    Status read(const QString &path, const char *format, Reading reading, const Progress &progress,
                const std::atomic<bool> *abort);
    void clear();
    Status fail(const QString &error);
    Status aborted(); // an aborted index is empty
    void derive();
    void noteJump(qint64 dts);

    QString m_error;
    Reading m_reading = Reading::Packets;
    int m_streamIndex = -1;
    Rational m_timeBase;
    int m_codecId = 0;
    int m_width = 0;
    int m_height = 0;
    double m_rotation = 0.0;
    std::vector<IndexedStream> m_streams;
    QString m_containerName;
    std::vector<IndexedFrame> m_frames;
    std::vector<qint32> m_displayOrder;
    std::vector<TimestampJump> m_jumps;
    qint64 m_firstKeyFrame = -1;
    qint64 m_leadingFrames = 0;
    qint64 m_startPts = IndexedFrame::noTimestamp;
    qint64 m_lastDts = IndexedFrame::noTimestamp;
};
