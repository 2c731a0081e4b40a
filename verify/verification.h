#pragma once

#include "verify/frame_reader.h"
#include "verify/media_index.h"
#include "verify/piece_check.h"
#include "verify/verify_report.h"
#include "verify/verify_request.h"

#include <QSet>
#include <QVector>

#include <atomic>
#include <memory>

class TrackIdentifier;

// One check of a written output against its source and the plan, run to its end on the calling
// thread. Every fault is collected; the report's reason is the first one, after the frame-count
// fault when there is one (that alone would not say where the frames went).
//
// Its parts: the plan and the files (verification.cpp), the frames and their times
// (verification_frames.cpp), the joins, the pieces checked ahead and the edges
// (verification_joins.cpp), the tracks (TrackCheck), the faults and the verdict
// (verification_report.cpp).
class Verification
{
public:
    // Decoded output frames on either side of a join: beyond the decoder's reordering and the first
    // pictures predicted from the key frame.
    static constexpr int framesAroundJoin = VerifyRequest::framesAroundJoin;

    Verification(const VerifyRequest &request, const std::atomic<bool> &abort);

    VerifyReport run();

private:
    enum class Check : char
    {
        None,
        Decode,  // decoded for decoder errors only
        Compare, // decoded and compared with its source frame
    };

    // What a worker found about one output frame; applied on the calling thread in frame order.
    struct FrameOutcome
    {
        enum class Kind : char
        {
            Decoded,       // decoded for errors only
            OutputFailed,  // the output frame could not be decoded (text)
            PieceMatch,    // the picture the piece checked ahead decodes to
            PieceMismatch, // another picture than the piece's
            SourceFailed,  // the source frame could not be decoded (text)
            ShapeDiffers,  // size or pixel format differ from the source frame's (text)
            Identical,     // bit-identical to the source frame
            Different,     // not identical (psnr)
            Measured,      // a re-encoded frame against its source frame (psnr)
        };
        int frame = -1;
        Kind kind = Kind::Decoded;
        QList<FrameReader::DecodeError> errors;
        QString text;
        double psnr = 0;
        int pieceFrame = -1;
    };
    // A run of output frames decoded by one decoder in order: Compare when any of them is compared
    // with its source frame, Decode when all are decoded for errors only.
    struct FrameRun
    {
        int first = 0;
        int last = 0;
        Check check = Check::None;
        int cost = 0; // frames to decode, roughly
    };
    // The readers of one worker thread, opened when first needed.
    struct Readers
    {
        std::unique_ptr<FrameReader> output;  // compared frames
        std::unique_ptr<FrameReader> source;  // their source frames
        std::unique_ptr<FrameReader> decoded; // frames decoded for errors only, without deblocking
        int decodedFrames() const;
    };

    // The plan and the files (verification.cpp).
    bool checkPlan();
    void readFiles();
    void countAheadWork();
    void checkPlanInSource();
    void checkOutput();
    void checkTracks(const TrackIdentifier &source, const TrackIdentifier &output, bool known);

    // The frames and their times (verification_frames.cpp).
    void checkTimestamps();
    void checkFrames();
    // How each output frame is decoded, into m_frameChecks.
    void planFrameChecks(int frames);
    void mark(int first, int last, Check check);
    QVector<FrameRun> frameRuns() const;
    int runCost(int first, int last, Check check) const;
    // Runs on worker threads: reads shared state only, touches nothing but its readers.
    QList<FrameOutcome> checkRun(const FrameRun &run, Readers &readers) const;
    FrameOutcome compareFrame(int o, const AVFrame *outputFrame, Readers &readers,
                              QList<FrameOutcome> &outcomes) const;
    FrameReader *openReader(std::unique_ptr<FrameReader> &reader, const MediaIndex &index,
                            const QString &path, bool deblock, QList<FrameOutcome> &outcomes,
                            int frame) const;
    void applyOutcomes(const QVector<FrameRun> &runs, const std::vector<QList<FrameOutcome>> &found);
    void applyOutcome(const FrameOutcome &outcome);
    void reportDecodeErrors(const QList<FrameReader::DecodeError> &errors);
    void compareCodedSlices();

    // The joins, the pieces checked ahead and the edges (verification_joins.cpp).
    // Completes the pieces whose decoders were parked at their ends.
    void resumeParkedPieces();
    // Whether the frames of a join from firstFrame on came out of the resumed decoder of the piece
    // before it, so that they need no decoding from their key frame.
    bool resumedBefore(const VerifyJoinResult &join, int firstFrame) const;
    // Whether the resumed decoder of the piece before the join showed the join's frames up to
    // afterEnd as their source frames (or the pieces' checked ahead); accepts them if so.
    bool provenAfterJoin(const VerifyJoinResult &join, int afterEnd);
    // Whether a join only goes on with the source's next group, decoded as the source is.
    bool continuesSource(const VerifyJoinResult &join) const;
    // Whether the segment's piece was checked ahead, whole and with the frames the plan gives it.
    bool pieceUsable(int segment) const;
    // The piece checked ahead that holds output frame o, with its place there; nullptr for none.
    const PieceCheckResult *pieceOf(int o, int *pieceFrame) const;
    // Accounts a frame proven to be the piece's: bit-identical (a copy) or at the piece's PSNR.
    void acceptPieceFrame(int o, const PieceCheckResult &piece, int pieceFrame);
    void acceptReencoded(int o, double psnr);

    // The faults and the verdict (verification_report.cpp).
    void fail(const QString &reason);
    // A fault at output frame o that fails the join there, if any.
    void failAt(int o, const QString &reason);
    VerifyReport verdict();
    bool aborted() const { return m_abort; }
    // The join whose groups of pictures hold an output frame (the nearest when two do), or -1.
    int joinAt(int outputFrame) const;
    // "At join 2 (output frame 75)", or the segment when the frame lies away from every join.
    QString placeOf(int outputFrame) const;
    QString frameText(int outputFrame) const;

    const VerifyRequest m_request;
    const std::atomic<bool> &m_abort;
    VerifyReport m_report;
    QString m_countFault;
    QStringList m_faults;
    MediaIndex m_source;
    MediaIndex m_output;
    int m_plannedFrames = 0;
    QVector<int> m_sourceOf;      // output frame -> source frame, by the plan
    QVector<int> m_segmentOf;     // output frame -> segment
    QVector<bool> m_checked;      // output frames already proven
    QVector<Check> m_frameChecks; // how each output frame is decoded; read by the workers
    PieceChecks m_pieces;
    QVector<bool> m_pieceUsable; // by segment
    QSet<int> m_resumedJoins;    // by the index of the segment after the join
    int m_resumedDecodedFrames = 0;
};
