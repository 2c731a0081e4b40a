#pragma once

#include "codec/bitstream_codec.h"
#include "common/rational.h"
#include "cutting/cut_plan.h"
#include "cutting/info_sink.h"

#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QPair>

// Plans a cut: the key-frame groups every kept range touches (cut records), the time ranges
// of the audio cut, and the pieces of the mkvmerge video split with, per piece, whether it is
// copied or which of its frames an edge re-encode keeps. Frame numbers are those of mkvinfo
// and mkvmerge, which count frames for progressive and interlaced (MBAFF) streams alike.
class CutPlanner
{
    Q_DECLARE_TR_FUNCTIONS(CutPlanner)

public:
    // keyFrames: display indices, ascending.
    CutPlanner(const QList<int> &keyFrames, int frameCount, const Rational &frameRate,
               InfoSink info = InfoSink());

    // The leading pictures of the key frames as the codec layer tells them (BitstreamCodec::keyFrames):
    // pictures decoded after a key frame and shown before it (open GOPs). mkvmerge splits such a source
    // before the key frame in decoding order, key - leading in display order; a piece from the key
    // frame does not show those that refer to the group before it.
    void setLeadingPictures(const QList<KeyFrame> &keyFrames);
    // The source's frame times in display order and the end of its last frame; without them the
    // frames are timed by the rate from 0.
    void setFrameTimes(const QList<qint64> &timesNs, qint64 endNs);
    // The display index of every frame in decoding order. With it, a group whose end is cut keeps its
    // decodable head as a copy and only the frames after it are re-encoded.
    void setDecodeOrder(const QList<int> &displayOfDecode);

    // Name of the n-th piece (counted from 1) of a split of inputFile, as the log calls it.
    static QString pieceName(const QString &inputFile, int number);

    // The whole plan for the kept ranges (ascending, not overlapping); empty ranges are
    // ignored with a line. inputFile only names the pieces in the log.
    CutPlan plan(const FrameRanges &cuts, const QString &inputFile) const;

    // The key-frame group holding frame: (first frame, first frame after it).
    QPair<int, int> findKeyFrameBracket(int frame) const;

private:
    void info(const QString &line) const;
    void addCutRecords(int start, int end, CutPlan *plan) const;
    void addAudioCut(int start, int end, CutPlan *plan) const;
    // Source time of a frame; frameCount gives the end of the last frame.
    qint64 frameTimeNs(int frame) const;
    void addOutputTimes(CutPlan *plan) const;
    void buildPieces(const QString &inputFile, CutPlan *plan) const;
    // Moves the pieces' bounds to where the split cuts an open-GOP source and has the edges re-encode
    // the leading pictures that a copy cannot carry.
    void placeLeadingPictures(const QString &inputFile, CutPlan *plan) const;
    // The key frame's pictures stored after it and shown before it.
    int leadingOf(int keyIndex) const;
    // Those of them that a piece starting at the key frame cannot show.
    int notShownOf(int keyIndex) const;
    // Splits each edge that re-encodes a group from its key frame up to a cut inside it into a copy
    // of the group's decodable head and an edge of the frames after it, on the same piece.
    void copyDecodableHeads(const QString &inputFile, CutPlan *plan) const;
    // An edge of the frames shown (ascending), on the piece from the key frame before them.
    PlanPiece edgeOf(const FrameRanges &shown) const;
    // The group of that key index in decoding order, as display indices; empty when unknown.
    QList<int> groupDecodeOrder(int keyIndex) const;
    // Where the split puts the key frame of that index (the frame count past the last).
    int splitPointOf(int keyIndex) const;
    // The last key frame (index) at or before frame; -1 before the first.
    int keyIndexAtOrBefore(int frame) const;
    // The first key frame whose split point is at or after frame (the key count for the end).
    int splitKeyAtOrAfter(int frame) const;

    QList<int> m_keyFrames;
    int m_frameCount;
    Rational m_frameRate;
    QList<qint64> m_timesNs;
    qint64 m_endNs = -1;
    InfoSink m_info;
    QMap<int, KeyFrame> m_leading; // by display index
    bool m_openGops = false;       // a key frame has leading pictures
    QList<int> m_decodeOrder;      // display index by decoding index
    QList<int> m_decodeOfFrame;    // decoding index by display index
};
