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

// Any track of the source as mkvmerge identifies it, whether the cut carries it or not.
struct SourceTrack
{
    int trackId = -1; // the id mkvmerge and mkvextract use (0-based)
    QString type;     // "video", "audio", "subtitles", "buttons", ...
    QString codecId;  // Matroska codec id, e.g. "S_VOBSUB"
    QString name;     // the whole name, line breaks included; empty when the track has none

    bool operator==(const SourceTrack &other) const
    {
        return trackId == other.trackId && type == other.type && codecId == other.codecId &&
               name == other.name;
    }
};

// What h264_parse read from the parameter sets of the first kept piece: the last value of each
// field; a field the stream leaves out keeps its value here (0, or what H.264 infers).
struct StreamParameters
{
    bool valid = false;
    int refFrames = 0;
    int weightedP = 0;
    int weightedB = 0;
    int bFrames = 0;
    int qpMin = 0;
    int chromaOffset = 0;

    // Coding tools (SPS and PPS).
    int profileIdc = 0;
    int levelIdc = 0;
    int constraintSet3 = 0; // with level_idc 11 in the Baseline/Main profiles: level 1b
    int cabac = 0;
    int transform8x8 = 0;
    int transformBypass = 0; // qpprime_y_zero_transform_bypass_flag: macroblocks at QP'Y 0 are lossless
    int frameMbsOnly = 1;
    int mbaff = 0;
    int widthMbsMinus1 = -1;
    int heightMapUnitsMinus1 = -1;

    // Video usability information.
    int aspectRatioPresent = 0;
    int aspectRatioIdc = 0;
    int sarWidth = 0;
    int sarHeight = 0;
    int overscanPresent = 0;
    int overscanAppropriate = 0;
    int videoSignalPresent = 0;
    int videoFormat = 5;
    int fullRange = 0;
    int colourPresent = 0;
    int colourPrimaries = 2;
    int transfer = 2;
    int matrix = 2;
    int chromaLocPresent = 0;
    int chromaLocTop = 0;

    // The sample aspect ratio the stream signals, as "w:h"; empty when it signals none.
    QString sampleAspectRatio() const;
    // The H.264 level as x264 names it ("31", "1b"); empty when unknown.
    QString level() const;
    // Luma samples of a coded frame; 0 when unknown.
    int frameSamples() const;
};

// The video track's own properties in the container, carried over to the output.
struct VideoTrackProperties
{
    QString uid;      // the track's UID, which its tags target
    QString language; // IETF BCP 47 tag when the file has one, else the legacy code; empty: none
    QString name;
    bool isDefault = true;
    bool forced = false;
    int displayWidth = 0; // 0 when the track does not set it
    int displayHeight = 0;
    int displayUnit = 0;
    int cropLeft = 0;
    int cropTop = 0;
    int cropRight = 0;
    int cropBottom = 0;
    // The container's colour description; -1 where the track has none.
    int colourMatrix = -1;
    int colourTransfer = -1;
    int colourPrimaries = -1;
    int colourRange = -1;
    QString tagsFile; // the track's own tags as mkvmerge reads them, extracted during the cut

    bool hasCropping() const { return cropLeft != 0 || cropTop != 0 || cropRight != 0 || cropBottom != 0; }
};

// What the analysers found out about a source: mkvinfo (tracks, frames, key frames), MediaInfo
// (coding properties, scan type, rate mode, encoder settings, audio) and, for VFR sources, the
// extracted time codes.
struct SourceInfo
{
    QString path;
    QString title; // the segment's title, empty when it has none

    // Video track.
    int videoTrackId = -1; // the id mkvmerge and mkvextract use (0-based); -1 without video
    QString videoCodecId;  // e.g. "V_MPEG4/ISO/AVC"
    VideoTrackProperties videoTrack;
    int frameCount = 0;
    Rational frameRate; // from the track's default duration; invalid when it has none
    // The rate the stream's own timing gives its pictures where it differs from the track's (soft
    // telecine: pictures that repeat fields); invalid when it does not differ.
    Rational originalFrameRate;
    QList<int> keyFrames;           // display indices, ascending
    QList<qint64> keyFrameTimesNs;  // their timestamps, same order
    QList<int> keyFrameLeading;     // their leading pictures (open GOPs), same order; may be empty
    bool unusualFrameOrder = false; // leading pictures the split could not keep with their key frame
    // Every frame's timestamp in display order, and where the last frame ends; empty (-1) when
    // unknown. A source at a constant rate gets the exact times of its rate from its first frame on.
    QList<qint64> frameTimesNs;
    qint64 videoEndNs = -1;
    // The display index of every frame in decoding order; empty when unknown.
    QList<int> decodeOrder;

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
    bool intraRefresh = false; // the encoder's settings say intra_refresh=1: no key picture after the first

    // Other tracks.
    QString audioFormat; // format of the first audio track, empty without audio
    QList<AudioTrack> audioTracks;
    QList<SubtitleTrack> subtitleTracks;
    // Every track of the source, in its order; empty when mkvmerge could not tell them.
    QList<SourceTrack> tracks;

    // A VFR source's time codes ("# timestamp format v2"), extracted during the analysis.
    QString timecodeFile;

    double fps() const { return frameRate.toDouble(); }
    bool hasVideo() const { return videoTrackId >= 0; }
    // Frames per key frame, 0 without key frames.
    int averageKeyFrameDistance() const { return keyFrames.isEmpty() ? 0 : frameCount / keyFrames.size(); }
};
