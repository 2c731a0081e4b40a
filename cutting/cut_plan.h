#pragma once

#include "common/rational.h"
#include "common/time_range.h"
#include "cutting/cut_record.h"
#include "cutting/frame_range.h"

#include <QList>
#include <QString>
#include <QStringList>

// A run of frames an edge keeps from its piece, counted from the piece's first frame.
struct TrimTerm
{
    int offset = 0;
    int length = 0;

    bool operator==(const TrimTerm &other) const { return offset == other.offset && length == other.length; }
};

// One file of the video split: the source frames between two key frames (or the end), either
// copied as it is or re-encoded down to the frames it keeps.
struct PlanPiece
{
    enum class Kind
    {
        Copy,
        Encode
    };

    int number = 0;    // 1-based, the split's numbering
    FrameRange source; // what the split writes into the piece
    Kind kind = Kind::Copy;
    QList<TrimTerm> trims; // Encode: the kept frames, in output order, counted from firstServed()
    // Pictures at the start of the piece shown before its first key frame (open GOPs) that refer to
    // the group before the piece, so a copy drops them and the frame server does not serve them.
    int leading = 0;
    // Copy of the decodable head of a group whose end is cut: only these access units of the piece
    // (counted from 0 in decoding order) are kept, and they show frames [firstServed(), headEnd).
    // The rest of the group's kept frames come from an edge on the same piece. Empty: the whole piece.
    FrameRanges headUnits;
    int headEnd = -1;

    // The first frame the piece shows on its own: its first key frame.
    int firstServed() const { return source.start + leading; }
    bool isHead() const { return kind == Kind::Copy && !headUnits.isEmpty(); }

    int outputFrames() const;
    // The frame selection of the piece's segment script, e.g. "Trim(50,length=100)+Trim(150,length=50)".
    QString trimText() const;
    // The source frames the piece contributes, in output order.
    FrameRanges keptSourceRanges() const;
};

// The whole plan of a cut: what the user keeps, the key-frame groups involved, the pieces of
// the video split with what becomes of each, and the kept ranges as times for audio and
// subtitles.
struct CutPlan
{
    FrameRanges cuts; // the kept frames, ascending, none empty
    QList<CutRecord> records;
    QList<PlanPiece> pieces;
    TimeRanges times;      // the cuts as times, for audio, subtitles and chapters
    QStringList audioCuts; // the times as mkvmerge's split wants them ("start-end", an empty start for 0)
    int keptFrames = 0;
    // Every output frame's time in display order: its source time less the time removed before it.
    QList<qint64> outputTimesNs;
    QString refusal; // why the source's times do not allow these cuts; empty when they do

    bool isEmpty() const { return pieces.isEmpty(); }
    // The "a-b" frame ranges of the mkvmerge split, one per piece.
    QStringList splitParts() const;
    // The pieces (indices) of each mkvmerge split, in order: one split while the pieces' ranges follow
    // each other; an edge that needs the group of a neighbouring piece (open GOPs) goes to another.
    // Pieces of the same range (a group's copied head and its edge) share one file of one split.
    QList<QList<int>> splitPasses() const;
    // The ranges of one split: one per piece, one for pieces that share a range.
    QStringList splitParts(const QList<int> &pieceIndices) const;
    // For each piece of a split, the index of its file among the files the split writes.
    static QList<int> fileOfPiece(const QList<PlanPiece> &pieces, const QList<int> &pieceIndices);
    int encodedFrames() const;
    int copiedFrames() const;
};
