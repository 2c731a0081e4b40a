#pragma once

#include "verify/frame_reader.h"
#include "verify/media_index.h"
#include "verify/piece_check.h"
#include "verify/track_identifier.h"
#include "verify/verify_report.h"
#include "verify/verify_request.h"

#include <QVector>

#include <atomic>

// One check of a written output against its source and the plan, run to its end on the calling
// thread. Every fault is collected; the report's reason is the first one, after the frame-count
// fault when there is one (that alone would not say where the frames went).
class Verification
{
public:
    Verification(const VerifyRequest &request, const std::atomic<bool> &abort);

    VerifyReport run();

private:
    enum class Check : char
    {
        None,
        Decode,  // decoded for decoder errors only
        Compare, // decoded and compared with its source frame
    };

    // An output frame decoded for errors only: what the decoder said, and why it failed if it did.
    struct DecodedFrame
    {
        int frame = -1;
        QList<FrameReader::DecodeError> errors;
        QString failure;
    };

    bool checkPlan();
    void checkTimestamps();
    void checkFrames();
    void checkFrameRange(int first, int last, const QVector<Check> &checks, FrameReader &output,
                         FrameReader &source);
    // Runs on a thread of its own: touches nothing but the reader.
    QList<DecodedFrame> decodeRanges(const QList<QPair<int, int>> &ranges, FrameReader &output) const;
    void reportDecodeErrors(const QList<FrameReader::DecodeError> &errors);
    void compareCodedSlices();
    // Whether the segment's piece was checked ahead, whole and with the frames the plan gives it.
    bool pieceUsable(int segment) const;
    // The piece checked ahead that holds output frame o, with its place there; nullptr for none.
    const PieceCheckResult *pieceOf(int o, int *pieceFrame) const;
    // Accounts a frame proven to be the piece's: bit-identical (a copy) or at the piece's PSNR.
    void acceptPieceFrame(int o, const PieceCheckResult &piece, int pieceFrame);
    void acceptReencoded(int o, double psnr);
    void checkTracks(const TrackIdentifier &source, const TrackIdentifier &output, bool known);
    bool aborted() const { return m_abort; }

    void fail(const QString &reason);
    // Whether a join only goes on with the source's next group, decoded as the source is.
    bool continuesSource(const VerifyJoinResult &join) const;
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
    QVector<int> m_sourceOf;  // output frame -> source frame, by the plan
    QVector<int> m_segmentOf; // output frame -> segment
    QVector<bool> m_checked;  // output frames already proven
    PieceChecks m_pieces;
    QVector<bool> m_pieceUsable; // by segment
};
