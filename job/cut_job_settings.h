#pragma once

#include "common/source_info.h"
#include "cutting/frame_range.h"

#include <QString>

#include <optional>

// How the job checks the file it wrote before delivering it.
enum class VerifyMode
{
    Off,
    Sparse, // the pictures around every join and through every edge
    Full    // every picture
};

// What a cut job is asked to do.
struct CutJobSettings
{
    QString source;
    FrameRanges cuts;   // source frames to keep, ascending
    QString output;     // must not exist; the finished file is moved there, never over anything
    QString tempFolder; // where the job makes its own folder; empty: the system's temporary folder
    bool keepIntermediate = false;
    QString scanOrder = QStringLiteral("auto"); // "auto" (as analysed), "progressive", "tff" or "bff"
    std::optional<SourceInfo> analysed;         // the source as analysed already (the window's viewer)
    VerifyMode verify = VerifyMode::Sparse;
    double psnrThresholdDb = 38.0; // the least a re-encoded frame must reach against its source frame
    // Tracks the job cannot carry (a second video track, subtitles of a kind it cannot cut, buttons)
    // are left out and named in the report; without it such a source is refused before any work.
    bool dropUncuttable = false;
};
