#pragma once

#include <QList>
#include <QString>

#include <memory>

class PieceChecker;

// A run of output frames taken from consecutive source frames, both counted in display order.
struct VerifySegment
{
    int outputStart = 0; // first output frame index
    int sourceStart = 0; // its source frame index
    int count = 0;
    bool reencoded = false; // true: an edge re-encoded by x264; false: copied bit for bit
    // Copied with new slice headers (its first key frame made an IDR picture, the numbers after it
    // shifted): its coded slices differ from the source's, so every frame is decoded and compared.
    bool renumbered = false;
    // The piece checked ahead of the mux that holds these frames (-1 for none), and the place of the
    // segment's first frame among that piece's frames.
    int piece = -1;
    int pieceFrame = 0;
};

// A track of the source that must reach the output with its properties; subtitles with the
// source's cues over the kept times.
struct VerifyTrack
{
    int sourceId = -1; // mkvmerge track ID in the source
};

// A track of the source the job left out: asked to, or with nothing in the kept times.
struct VerifyDroppedTrack
{
    int sourceId = -1;
    QString reason; // as the report gives it
};

// What the job wrote and what it planned.
struct VerifyRequest
{
    // Output frames the check decodes on either side of a join; the job has the source frames after
    // each join decoded ahead, as many.
    static constexpr int framesAroundJoin = 16;

    QString source;
    QString output;
    QString tracksSource; // the Matroska file whose tracks and tags the output carries; empty: source
    QList<VerifySegment> segments; // in output order, covering every output frame
    // Where the output's first frame must be shown (ns); -1 takes the output's own first time.
    qint64 firstFrameNs = -1;
    double psnrThresholdDb = 38.0;
    enum class Mode
    {
        Sparse,
        Full
    } mode = Mode::Sparse; // Full decodes every frame
    // What the job knows of the source's tracks: the cues a subtitle track must keep. Every track of
    // the source is compared with the output's, in the source's order, whether listed here or not.
    QList<VerifyTrack> tracks;
    // Tracks left out as asked; any other track missing from the output fails the check.
    QList<VerifyDroppedTrack> dropped;
    // Pieces decoded against the source while the job went on; the check waits for them and then
    // proves, by their coded slices, that the output holds them instead of decoding them again.
    std::shared_ptr<PieceChecker> pieces;
};
