#pragma once

#include "common/message_sink.h"
#include "common/scan_order.h"
#include "common/source_info.h"
#include "common/subtitle_track.h"
#include "cutting/cut_plan.h"
#include "cutting/encoder_settings.h"
#include "job/cut_job_settings.h"
#include "job/source_identity.h"
#include "verify/verify.h"

#include <QDir>
#include <QStringList>

#include <future>
#include <memory>
#include <optional>

class PieceChecker;
struct PieceCheckRequest;

// A copy readied for the mux (parameter sets put before its key frames) on a thread of its own
// while the job goes on.
struct ReadiedCopy
{
    int keyFramesGivenParameterSets = 0;
    QString error; // empty when readied
};

// What the source spends on a re-encoded piece: its slices' quantizer on the P scale (-1 unknown)
// and its bits per frame.
struct EdgeSource
{
    double qp = -1;
    double bitsPerFrame = 0;
    bool lossless = false; // the source's slices there are lossless
};

// One piece of the plan as the job works on it: what the stages made of it, all inside the job's
// folder. The job holds one per plan piece, in the plan's order.
struct PieceWork
{
    PlanPiece::Kind kind = PlanPiece::Kind::Copy;
    FrameRange source;       // the plan's, for messages
    QString splitFile;       // the split's file that holds the piece (an edge may share it with a head)
    QString segmentScript;   // an edge's frame-server script
    QString rawVideo;        // a copy's raw stream, readied for the mux
    QString edgeSource;      // an edge's raw stream of the source, whose slices tell its quality
    QString encodedFile;     // an edge's re-encoded stream
    bool renumbered = false; // a copy whose first key frame was made an IDR picture
    EdgeSource edgeQuantizer;
    std::optional<EncoderSettings> encoder; // an edge's settings, once it is encoded
    // A copy being readied ahead; not valid() when it was not.
    std::shared_future<ReadiedCopy> readied;

    bool isCopy() const { return kind == PlanPiece::Kind::Copy; }
    // What the mux joins for the piece.
    QString outputFile() const { return isCopy() ? rawVideo : encodedFile; }
};

// One audio file the mux takes.
struct AudioOutput
{
    QString file;
    QList<AudioTrack> tracks; // the source tracks it holds, in its order
    bool bare = false;        // written without the tracks' language, name and flags
    QString tagsFile;         // the tags its (only) track gets in the mux; empty for none
    QString timestamps;       // its (only) track's output times; empty for none
};

// One cut subtitle track the mux takes.
struct SubtitleOutput
{
    QString file;
    SubtitleTrack track;
    QString timestamps; // the packets' output times (bitmap tracks), or empty
};

// What the extraction read of the source beside the pieces: the stream's parameter sets and the
// source's tags.
struct Extraction
{
    StreamParameters parameters; // of the first kept piece; not valid when unread
    // The source's tags as mkvextract writes them, once read (at most 64 MiB; larger ones are refused).
    std::optional<QByteArray> sourceTags;
    QString videoTagsFile;  // the video track's own tags; empty for none
    QString globalTagsFile; // the source segment's tags; empty for none
};

// Source tracks the job cannot carry, left out because the settings ask for it; with the reason.
struct DroppedTrack
{
    SourceTrack track;
    QString reason;
};

// What the stages of one cut job share: what was asked, what was found, the plan and the work on
// its pieces and tracks.
class JobContext
{
public:
    explicit JobContext(const CutJobSettings &settings) : settings(settings) {}

    const CutJobSettings settings;
    MessageSink sink;
    QString folder;       // the job's own folder; nothing of the job is written anywhere else
    bool refused = false; // the source or the cuts were refused before any work

    // The source as analysed; set once by the analysis, read by every later stage.
    const SourceInfo &source() const { return m_source; }
    void setSource(const SourceInfo &source) { m_source = source; }

    CutPlan plan;
    QList<PieceWork> pieces; // one per plan piece, made with the plan
    Extraction extraction;
    QList<AudioOutput> audio;
    QString audioFile; // mkvmerge's cut of the first audio track, for the log
    QList<SubtitleOutput> subtitles;
    QString chaptersFile; // the source's chapters cut to the kept times; empty for none
    QString muxedFile;    // the finished file before it is moved to the output
    QList<DroppedTrack> droppedTracks;

    VerifyReport report;   // the output's check
    bool verified = false; // the check ran to its end (passed or not)
    // The output is in place: the job has done its work, and an abort comes too late.
    bool delivered = false;

    // The source as the job found it at its start; none once the output is delivered.
    std::optional<SourceIdentity> sourceIdentity;
    // "the source changed during the job: ..." when the source is not the file it was; else empty.
    QString sourceChange() const;

    // Decodes the edges and renumbered copies against the source while the job goes on, for the
    // output's check; none when the check is off or decodes everything.
    std::shared_ptr<PieceChecker> pieceChecker;
    void startCheckingAhead();
    // Has the checker decode, from the plan, the source frames the output's check compares after
    // every join into a copy.
    void checkJoinsAhead();
    // Hands the file written for a piece to the checker, when there is one.
    void checkAhead(int piece, const QString &file);

    // Readies a copy for the mux on a thread of its own, then hands it to the checker: compared
    // with the source when asked (checkAfter), decoded for errors when it is a head. The mux takes
    // the result. repeatedAtExtraction >= 0: the file got its parameter sets repeated as it was
    // written, before that many key frames.
    void readyCopyAhead(int piece, bool checkAfter, int repeatedAtExtraction = -1);
    // Waits for every copy being readied, before the job's folder goes.
    void waitForCopies();

    QString pathInFolder(const QString &name) const { return QDir(folder).filePath(name); }

    // The scan order the re-encoded frames get.
    ScanOrder scanOrder() const;
    // Interlaced in the container's sense: fields, not MBAFF frames.
    bool interlacedFields() const;
    // The settings of the edge that re-encodes piece, its quantizer matched to the source's there.
    EncoderSettings encoderSettings(int piece) const;

private:
    PieceCheckRequest checkRequest(int piece, const QString &file) const;

    SourceInfo m_source;
};
