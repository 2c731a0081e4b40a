#pragma once

#include "ffmpeg/decoder.h"
#include "ffmpeg/demuxer.h"
#include "verify/piece_check.h"

#include <QByteArray>
#include <QHash>
#include <QVector>

#include <atomic>
#include <vector>

class FrameReader;
class MediaIndex;

// Decodes one raw stream and compares its pictures, in display order, with the source frames. A
// piece that is not compared (a copy) is decoded for decoder errors only: without the deblocking,
// and without the pictures nothing refers to that cannot be among its last ones shown.
//
// A parked decoder stops after the piece's last packet with its last pictures still held for output,
// their source frames decoded already. The output's check then goes on with the output's packets from
// the join after the piece: the held pictures must come out first, and nothing may complain. With the
// output holding the piece's access units in the same order, from an IDR picture on, that proves what
// decoding the output from there up to the join would, without decoding the piece a second time.
class PieceDecoder
{
public:
    PieceDecoder(const PieceCheckRequest &request, FrameReader &source, const std::atomic<bool> &abort);
    ~PieceDecoder();
    PieceDecoder(const PieceDecoder &) = delete;
    PieceDecoder &operator=(const PieceDecoder &) = delete;

    // Decodes the whole piece; with park, the result is incomplete until resume() or drain().
    PieceCheckResult run(bool park);
    bool isParked() const { return m_parked; }
    // Bytes the parked decoder keeps, roughly: a full picture buffer of the piece's pictures.
    qint64 parkedBytes() const;

    // Feeds the output's video packets from the key frame at output frame join on, until the pictures
    // held at the piece's end are out and the output's pictures join..showUntil - 1 came out (their
    // hashes in picturesAfterJoin): the same decoder goes on into the piece after the join, with
    // the parameter sets and the state the piece left, as a player does. Any complaint, a held picture
    // that does not come out first or a join that is not a key frame leaves the result incomplete.
    PieceCheckResult resume(const QString &output, const MediaIndex &index, int join, int showUntil,
                            const std::atomic<bool> &abort);
    // Lets the held pictures out as at the end of the stream.
    PieceCheckResult drain();
    // Work done for the piece besides its own pictures (its source frames), counted in the result.
    void addAheadWork(int decodedFrames, qint64 ms);
    // Pictures decoded from the output's packets by resume().
    int resumedFrames() const { return m_resumedFrames; }

private:
    // Pictures a decoder may hold for output: the largest picture buffer H.264 allows.
    static constexpr int maxHeldPictures = 16;
    // Output packets after a join within which the held pictures must come out: one per held picture
    // at the latest, with room for fields and pictures that are not shown.
    static constexpr int maxPacketsAfterJoin = 2 * maxHeldPictures + 2;

    class PiecePackets;
    class OutputPackets;

    bool open();
    bool decodeAll(bool park);
    bool park();
    // The piece's next access unit, its place in decoding order as its time.
    PacketSource::Next nextOfPiece(AVPacket *packet, bool park);
    // The output, opened and sought to the key frame at output frame join; false with the problem.
    bool openAt(Demuxer &output, const QString &path, const MediaIndex &index, int join, int *lengthSize);
    // Output pictures after the join still to come out.
    int outstandingAfterJoin() const { return m_showUntil - m_join - m_result.picturesAfterJoin.size(); }
    // Takes the decoder's pictures until packets end or stop; afterPiece: the packets are the
    // output's after the join, whose pictures are not compared.
    bool decode(PacketSource &packets, bool afterPiece);
    bool takePicture(bool afterPiece);
    bool sent(int result);
    bool complaints();
    bool compare();
    bool problem(const QString &text);
    bool finished();
    // Pictures planned that have not come out yet, those skipped left out.
    int outstanding() const
    {
        return m_result.request.sourceFrames.size() - m_result.pictures.size() - m_skipped;
    }

    FrameReader *m_source; // null once parked: the held pictures' source frames are kept instead
    const std::atomic<bool> *m_abort;
    PieceCheckResult m_result;
    Decoder m_decoder;
    Demuxer m_piece;        // the raw stream, until its end
    PacketPointer m_packet; // an output packet read, before it is sent as the raw stream's units
    std::vector<FramePointer> m_heldSources; // by display place after the pictures already out
    int m_skipped = 0; // pictures not decoded: nothing refers to them and they are not looked at
    bool m_parked = false;
    int m_resumedFrames = 0;
    int m_join = 0;                         // output frame of the join resumed at
    int m_showUntil = 0;                    // output frames before it are hashed after the join
    QHash<qint64, int> m_outputFrameOfUnit; // resumed unit (its decoder time) -> output frame
};
