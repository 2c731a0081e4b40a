#pragma once

#include "verify/media_index.h"
#include "verify/piece_checker.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <memory>

class PieceDecoder;

// What the piece decoded to, frame by frame in display order. Complete only when every frame
// decoded without a complaint and the count matched; an incomplete piece is left to the output's check.
// A parked piece's decoder still holds its last pictures: it is complete once resumed with the
// output's packets after its join, or drained.
struct PieceCheckResult
{
    PieceCheckRequest request;
    bool complete = false;
    QString problem;                          // why it is not complete
    QVector<QByteArray> slices;               // hash of the coded slices
    QVector<QByteArray> pictures;             // hash of the decoded picture; empty when not compared
    QVector<double> psnr;                     // against the source frame; infinity when identical
    QVector<QByteArray> unitsInDecodingOrder; // hash of the coded slices of each access unit
    // Resumed after its join: the hashes of the output's pictures after the join that the decoder
    // went on with, by output frame, as a player decoding across the join shows them.
    QHash<int, QByteArray> picturesAfterJoin;
    int decodedFrames = 0; // of the piece and of the source
    qint64 elapsedMs = 0;
    std::shared_ptr<PieceDecoder> parked;
};

// Everything checked ahead of the mux, with the source's index it was checked against.
struct PieceChecks
{
    bool sourceIndexed = false;
    MediaIndex source;
    QHash<int, PieceCheckResult> pieces; // by piece
    // Hashes of decoded source frames the output's check compares with (the first frames after
    // the joins), by source frame, and what decoding them took.
    QHash<int, QByteArray> sourcePictures;
    int sourceDecodedFrames = 0;
    qint64 sourceMs = 0;
    bool outOfMemory = false; // a worker ran out of memory: what is here is incomplete
};
