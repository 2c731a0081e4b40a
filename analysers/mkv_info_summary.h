#pragma once

#include "common/subtitle_track.h"

#include <QList>
#include <QString>
#include <QStringList>

// What a source's "mkvinfo -s" listing says about it: the video track, its frame rate,
// frame count and key frames, and the subtitle tracks.
struct MkvInfoSummary
{
    int videoTrack = -1;   // mkvinfo's (1-based) number of the first video track, -1 without one
    int videoTrackId = -1; // the id mkvmerge and mkvextract use for that track
    bool hasFps = false;
    double fps = 0.0;
    QString trackText; // every track summary line, each preceded by "\r\n"
    QList<SubtitleTrack> subtitleTracks;
    int frameCount = 0; // frames of the video track
    // One entry per key frame: its display index (0-based position in presentation
    // order), ", " and its timestamp text; ascending.
    QStringList keyFrames;
    QStringList errors; // "Error:" lines and other complaints of the tool

    static MkvInfoSummary parse(const QString &output);
    // Completes tracks from a full (not summary) mkvinfo listing of the track headers:
    // language, name and the default and forced flags.
    static void applyTrackHeaders(const QString &headerOutput, QList<SubtitleTrack> *tracks);
    // Nanoseconds of a timestamp text as mkvinfo writes it ("00:01:02.040000000"; also
    // the older "480 (00:00:00.480)" form); -1 when it is none.
    static qint64 timestampNs(const QString &text);
};
