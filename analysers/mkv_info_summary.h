#pragma once

#include "common/rational.h"
#include "common/source_info.h"
#include "common/subtitle_track.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// What a source's "mkvinfo -s" listing says about it: the tracks, the video frame rate, and the
// video's frame count and key frames. Lines are fed one by one as the tool writes them; finish()
// turns the collected frames into key frames in display order.
class MkvInfoSummary
{
public:
    int videoTrack = -1;   // mkvinfo's (1-based) number of the first video track, -1 without one
    int videoTrackId = -1; // the id mkvmerge and mkvextract use for that track
    QString videoCodecId;  // e.g. "V_MPEG4/ISO/AVC", without mkvinfo's "(H.264 profile: ...)"
    double fps = 0.0;      // the rate mkvinfo prints for the video track, 0 when it prints none
    QString trackText;     // every track summary line, each preceded by "\r\n"
    QList<AudioTrack> audioTracks;
    QList<SubtitleTrack> subtitleTracks;
    int frameCount = 0;            // frames of the video track
    QList<int> keyFrames;          // display indices (0-based, presentation order), ascending
    QList<qint64> keyFrameTimesNs; // their timestamps, -1 where mkvinfo's text was unreadable
    // Per key frame, same order: its leading pictures (decoded right after it, shown before it:
    // open GOPs), which refer to the group before it.
    QList<int> keyFrameLeading;
    // A frame order the cut cannot follow: a picture decoded before a key frame but shown after it,
    // or a leading picture that is not decoded right after its key frame (with the others).
    bool unusualFrameOrder = false;
    QList<qint64> frameTimesNs;  // every frame's timestamp, ascending; empty when one was unreadable
    QList<int> decodeOrder;      // display index of every frame in decoding order; empty as frameTimesNs
    qint64 lastTimestampNs = -1; // of the last frame line of any track, for progress
    QStringList errors;          // "Error:" lines and other complaints of the tool

    void addLine(const QString &line);
    void finish();
    static MkvInfoSummary parse(const QString &output);

    // Nanoseconds of a timestamp text as mkvinfo writes it ("00:01:02.040000000"; also
    // the older "480 (00:00:00.480)" form); -1 when it is none.
    static qint64 timestampNs(const QString &text);
    // The exact rate of a frame rate given in frames per second or by a frame duration: the
    // common NTSC rates (24000/1001, 30000/1001, ...) and whole rates are recognised although
    // the duration is rounded to nanoseconds or the rate to a few decimals.
    static Rational frameRate(double framesPerSecond);
    static Rational frameRateOfDuration(qint64 frameDurationNs);

private:
    struct Frame
    {
        qint64 timestamp;
        bool key;
    };

    void addTrackLine(const QString &line);
    // Counts the pictures after the key frame in decoding order that are shown before it; flags an
    // unusual frame order on the way.
    int leadingPictures(int keyDecodeIndex);

    void addAudioLine(const QString &line);
    void addSubtitleLine(const QString &line);

    bool m_inFrames = false;
    QList<int> m_audioNumbers;  // mkvinfo's track number of each audio track
    QList<int> m_bitmapNumbers; // mkvinfo's track number of each subtitle track, -1 for text
    int m_audioUntimed = 0;     // audio tracks whose first frame has not been seen
    QString m_videoKeyPrefix;
    QString m_videoFramePrefix;
    QVector<Frame> m_frames;
};
