#pragma once

#include "common/source_info.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The ISO-media family an output is written in, chosen by its name as FFmpeg chooses its muxer:
// ".mp4" (mp4), ".m4v" (ipod: Apple's narrower list of codecs), ".mov" (QuickTime).
enum class Mp4Flavour : char
{
    Mp4,
    M4v,
    Mov,
};

// The flavour an output name asks for; none for any other extension (Matroska stays the default).
std::optional<Mp4Flavour> mp4FlavourOf(const QString &outputPath);
// The extension as the user writes it: "MP4", "M4V", "MOV".
QString mp4FlavourName(Mp4Flavour flavour);

// What becomes of one track of the cut in an MP4-family output.
struct Mp4TrackVerdict
{
    enum class Kind : char
    {
        Copied,    // stream copy, packets unchanged
        Converted, // written in another format (text subtitles as mov_text); text says what is lost
        Refused,   // the output cannot hold it; text gives the reason and what to choose instead
    };

    int trackId = -1; // the mkvmerge/mkvextract track ID
    QString type;     // "video", "audio", "subtitles"
    QString codecId;  // Matroska codec id
    Kind kind = Kind::Copied;
    QString text; // the reason of a refusal, or the warning of a copy or conversion; empty when none

    bool operator==(const Mp4TrackVerdict &other) const
    {
        return trackId == other.trackId && type == other.type && codecId == other.codecId &&
               kind == other.kind && text == other.text;
    }
};

// The verdicts on every track the cut carries, in track order.
struct Mp4TrackCheck
{
    QList<Mp4TrackVerdict> tracks;

    bool acceptable() const { return refusals().isEmpty(); }
    // One text per refused track, naming it.
    QStringList refusals() const;
    // One text per track that is written with a loss or a caveat, naming it.
    QStringList warnings() const;
    // Whether the muxer must be allowed FFmpeg's experimental mappings (FLAC, TrueHD in MP4).
    bool needsExperimental = false;
};

// Decides, from the tracks alone and before any work, what the cut's tracks become in flavour. The
// verdicts follow what Debian 12's libavformat (FFmpeg 5.1) writes and reads back unchanged.
Mp4TrackCheck checkMp4Tracks(const SourceInfo &source, Mp4Flavour flavour);
