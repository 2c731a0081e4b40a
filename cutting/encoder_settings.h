#pragma once

#include "common/rational.h"
#include "common/scan_order.h"
#include "common/source_info.h"

#include <QString>

// The stream properties of the source that shape the x264 call of an edge segment
// (MediaInfo, the encoder-settings translation and the H.264 stream reader fill them).
struct EncoderSettings
{
    QString profileLevel; // e.g. "High@L4.1"
    QString x264Settings; // translated encoder options, several separated by blanks
    bool cabac = true;
    int refFrames = 0;
    ScanOrder scanOrder = ScanOrder::Progressive;
    int weightedP = 0;
    int weightedB = 0;
    int bFrames = 0;
    int qpMin = 0;
    int chromaOffset = 0;
    QString minKeyInt;
    QString maxKeyInt;
    int averageKeyFrameDistance = 0;
    Rational frameRate{25, 1}; // the source's exact rate, as x264's --fps gets it
    double aspectRatio = 1.0;
    int bitDepth = 8; // of the source's samples: 10-bit edges are encoded at 10 bits
    // What the H.264 stream reader read from the stream's parameter sets: profile, level, coding tools
    // without encoder settings, and always the video description (sample aspect ratio, colour, range).
    StreamParameters parameters;
    int qp = -1; // the edge's constant quantizer on the slices' scale, matched to the source's; -1: unknown
    // The source is lossless where the edge goes (see losslessEdge): the edge is encoded lossless
    // too, whatever qp says.
    bool lossless = false;
    // x264's worker threads: 1 while encodes run side by side, whose frame threads would only add
    // their own overhead on processors kept busy already; 0 leaves the choice to x264.
    int threads = 0;
};
