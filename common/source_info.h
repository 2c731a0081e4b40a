#pragma once

#include "common/rational.h"
#include "common/subtitle_track.h"

#include <QList>
#include <QString>

// An audio track of the source.
struct AudioTrack
{
    int trackId = -1; // the id mkvmerge and mkvextract use (0-based)
    QString codecId;  // Matroska codec id, e.g. "A_AAC"
    QString format;   // MediaInfo's format in lower case ("aac", "ac3", "mp3", "flac", ...)
    QString uid;      // the Matroska Track UID, which the source's tags name it by
    QString language;
    QString name;
    bool isDefault = true;
    bool forced = false;
    int bitsPerSample = 0; // as the track header says; 0 when it says nothing
    int sampleRate = 0;    // samples per second, 0 when unknown
    qint64 startNs = -1;   // the time of its first frame, -1 when unknown

    bool operator==(const AudioTrack &other) const
    {
        return trackId == other.trackId && codecId == other.codecId && uid == other.uid &&
               format == other.format && language == other.language && name == other.name &&
               isDefault == other.isDefault && forced == other.forced &&
               bitsPerSample == other.bitsPerSample && sampleRate == other.sampleRate &&
               startNs == other.startNs;
    }
};

// What h264_parse read from the parameter sets of the first kept piece.
struct StreamParameters
{
    bool valid = false;
    int refFrames = 0;
    int weightedP = 0;
    int weightedB = 0;
    int bFrames = 0;
    int qpMin = 0;
    int chromaOffset = 0;
};

// What the analysers found out about a source: mkvinfo (tracks, frames, key frames), MediaInfo
// (coding properties, scan type, rate mode, encoder settings, audio) and, for VFR sources, the
// extracted time codes.
struct SourceInfo
{
    QString path;

    // Video track.
    int videoTrackId = -1; // the id mkvmerge and mkvextract use (0-based); -1 without video
    QString videoCodecId;  // e.g. "V_MPEG4/ISO/AVC"
    int frameCount = 0;
    Rational frameRate;            // from the track's default duration; invalid when it has none
    QList<int> keyFrames;          // display indices, ascending
    QList<qint64> keyFrameTimesNs; // their timestamps, same order
    // Every frame's timestamp in display order, and where the last frame ends; empty (-1) when
    // unknown. A source at a constant rate gets the exact times of its rate from its first frame on.
    QList<qint64> frameTimesNs;
    qint64 videoEndNs = -1;

    // Coding properties (MediaInfo).
    QString profileLevel; // e.g. "High@L4.1"
    bool cabac = true;
    int refFrames = 0;        // 0 when not reported
    double aspectRatio = 1.0; // display aspect ratio
    QString scanType;         // "progressive", "MBAFF", "tff" or "bff" as analysed; empty when unknown
    bool vfr = false;
    QString x264Settings; // the encoder's settings translated into x264 options
    QString minKeyInt;
    QString maxKeyInt;
    int averageBitrate = -1;   // kb/s, -1 when not reported
    QString chromaSubsampling; // e.g. "4:2:0", empty when not reported
    int bitDepth = 0;          // bits per sample of the video, 0 when not reported

    // Other tracks.
    QString audioFormat; // format of the first audio track, empty without audio
    QList<AudioTrack> audioTracks;
    QList<SubtitleTrack> subtitleTracks;

    // A VFR source's time codes ("# timestamp format v2"), extracted during the analysis.
    QString timecodeFile;

    // Filled during the cut, from the first kept piece.
    StreamParameters parameters;

    double fps() const { return frameRate.toDouble(); }
    bool hasVideo() const { return videoTrackId >= 0; }
    // Frames per key frame, 0 without key frames.
    int averageKeyFrameDistance() const { return keyFrames.isEmpty() ? 0 : frameCount / keyFrames.size(); }
};
