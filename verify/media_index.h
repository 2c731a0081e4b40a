#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>

// What one pass over a Matroska file's packets tells without decoding: the video frames in display
// order with their integer timestamps, and the extent of every other stream.
class MediaIndex
{
public:
    struct Frame
    {
        qint64 pts = 0;      // in the stream's time base
        qint64 duration = 0; // in the stream's time base; 0 when the container has none
        bool key = false;
        bool idr = false;    // an IDR picture: decoding that starts there shows every picture after it
        int decodeIndex = 0; // its place among the video packets, in the file's (decoding) order
        QByteArray slices;   // hash of the coded slices (VCL NAL units), parameter sets and SEI left out
        // Hash of the parameter sets in force for its slices as a player meets them in the file's order
        // (the track's own first, then those in the packets): each slice's picture parameter set and
        // its sequence parameter set up to the video usability information, which does not shape
        // the pictures (mkvmerge rewrites its timing).
        QByteArray parameterSets;
    };

    // A subtitle packet: one cue.
    struct Cue
    {
        qint64 startNs = 0;
        qint64 endNs = 0; // its start when the packet has no duration
    };

    // A chapter as FFmpeg reads it (the first edition's, top level).
    struct Chapter
    {
        qint64 startNs = 0;
        qint64 endNs = 0; // its own end, else the next chapter's start or the file's end
        QString title;
    };

    struct Stream
    {
        int index = -1; // FFmpeg stream index
        QString type;   // "video", "audio", "subtitles", ...
        QString codec;  // FFmpeg's name, e.g. "aac", "mov_text"
        qint64 startNs = 0;
        qint64 endNs = 0;           // last packet's time plus its duration
        qint64 firstDurationNs = 0; // one packet (an audio frame)
        int packets = 0;
        QList<Cue> cues; // subtitles: every packet, in the file's order
    };

    // Hashes the VCL NAL units of an H.264 access unit, length-prefixed (lengthSize > 0) or Annex B;
    // idr: whether they are slices of an IDR picture.
    static QByteArray sliceHash(const uint8_t *data, int size, int lengthSize, bool *idr);

    // Reads every packet of path; false with error() when the file cannot be read.
    bool read(const QString &path, const std::atomic<bool> &abort);
    QString error() const { return m_error; }

    int videoStream() const { return m_videoStream; }
    int timeBaseNum() const { return m_timeBaseNum; }
    int timeBaseDen() const { return m_timeBaseDen; }
    const QVector<Frame> &frames() const { return m_frames; } // display order
    const QList<Stream> &streams() const { return m_streams; }
    const QList<Chapter> &chapters() const { return m_chapters; }
    // The file's creation_time as FFmpeg reads it (Matroska's date, MP4's movie header); empty for none.
    const QString &creationTime() const { return m_creationTime; }
    // Display index of a video timestamp, -1 for none.
    int displayIndexOf(qint64 pts) const { return m_displayIndex.value(pts, -1); }
    // The key frame to start decoding at for display index: the last one at or before it.
    int keyFrameAtOrBefore(int displayIndex) const;
    // The first key frame after display index, or the frame count when there is none.
    int keyFrameAfter(int displayIndex) const;
    qint64 toNanoseconds(qint64 pts) const;
    // When frame i is shown: at a constant rate its exact time at the track's rate (the container
    // rounds each time to its timestamp scale, and rounded times would add up over many joins), else
    // its timestamp.
    qint64 frameTimeNs(int displayIndex) const;
    // The time frame i is shown for: up to the next frame, or its own duration for the last one.
    qint64 frameDurationNs(int displayIndex) const;

private:
    QString m_error;
    int m_videoStream = -1;
    int m_timeBaseNum = 1;
    int m_timeBaseDen = 1000;
    qint64 m_rateNum = 0; // the constant rate the frames are on, 0 when they are not
    qint64 m_rateDen = 1;
    QVector<Frame> m_frames;
    QVector<int> m_keyFrames; // display indices, ascending
    QHash<qint64, int> m_displayIndex;
    QList<Stream> m_streams;
    QList<Chapter> m_chapters;
    QString m_creationTime;
};
