#pragma once

#include "common/message_sink.h"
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
#include <map>
#include <memory>
#include <optional>

class PieceChecker;
struct PieceCheckRequest;

// The files the stages write, all inside the job's folder, in the order the output needs them.
struct JobFiles
{
    QStringList splitFiles;      // one per plan piece
    QStringList segmentScripts;  // of the pieces to re-encode, by piece
    QStringList rawVideoFiles;   // extracted copies, by piece
    QStringList edgeSourceFiles; // the source's raw stream of each re-encoded piece, by piece
    QStringList encodedFiles;    // re-encoded edges, by piece
    QStringList videoFiles;      // what the mux joins, in output order
    QString audioFile;
    QStringList audioSplitFiles;
    QList<QList<AudioTrack>> audioSplitTracks; // the source tracks each audio file holds, in its order
    QList<bool> audioSplitBare; // per audio file: written without the tracks' language, name and flags
    QStringList audioSplitTags; // per audio file: the tags its (only) track gets in the mux; empty for none
    QStringList audioSplitTimestamps; // per audio file: its (only) track's output times; empty for none
    QStringList extractedSubtitleFiles;
    QList<SubtitleTrack> extractedSubtitleTracks; // same order
    QStringList cutSubtitleFiles;
    QList<SubtitleTrack> cutSubtitleTracks; // same order
    QStringList cutSubtitleTimestamps;      // same order: the packets' output times (bitmap tracks), or empty
    QString chaptersFile;                   // the source's chapters cut to the kept times; empty for none
    QString muxedFile;                      // the finished file before it is moved to the output
    QString globalTagsFile;                 // the source segment's tags; empty for none

    // By piece: a copy whose first key frame was made an IDR picture (its slice headers renumbered).
    QList<bool> renumberedCopies;
};

// What the stages of one cut job share: what was asked, what was found, the plan and the files.
class JobContext
{
public:
    CutJobSettings settings;
    SourceInfo source;
    CutPlan plan;
    JobFiles files;
    MessageSink sink;
    QString folder;       // the job's own folder; nothing of the job is written anywhere else
    bool refused = false; // the source or the cuts were refused before any work
    // The source as the job found it at its start; none once the output is delivered.
    std::optional<SourceIdentity> sourceIdentity;
    // "the source changed during the job: ..." when the source is not the file it was; else empty.
    QString sourceChange() const;
    // Source tracks the job cannot carry, left out because the settings ask for it; with the reason.
    struct DroppedTrack
    {
        SourceTrack track;
        QString reason;
    };
    QList<DroppedTrack> droppedTracks;
    VerifyReport report;   // the output's check
    bool verified = false; // the check ran to its end (passed or not)
    // The output is in place: the job has done its work, and an abort comes too late.
    bool delivered = false;
    // What the source spends on a re-encoded piece: its slices' quantizer on the P scale (-1
    // unknown) and its bits per frame.
    struct EdgeSource
    {
        double qp = -1;
        double bitsPerFrame = 0;
        bool lossless = false; // the source's slices there are lossless
    };
    QList<EdgeSource> edgeSources; // by piece
    // The source's tags as mkvextract writes them, once read (at most 64 MiB; larger ones are refused).
    std::optional<QByteArray> sourceTags;

    // Decodes the edges and renumbered copies against the source while the job goes on, for the
    // output's check; none when the check is off or decodes everything.
    std::shared_ptr<PieceChecker> pieceChecker;
    void startCheckingAhead();
    // Has the checker decode, from the plan, the source frames the output's check compares after
    // every join into a copy.
    void checkJoinsAhead();
    // Hands the file written for a piece to the checker, when there is one.
    void checkAhead(int piece, const QString &file);
    PieceCheckRequest checkRequest(int piece, const QString &file) const;

    // A copy is readied for the mux (parameter sets put before its key frames) on a thread of its
    // own while the job goes on, then handed to the checker: compared with the source when asked
    // (checkAfter), decoded for errors when it is a head. The mux takes the result.
    struct ReadiedCopy
    {
        int keyFramesGivenParameterSets = 0;
        QString error; // empty when readied
    };
    // repeatedAtExtraction >= 0: the file got its parameter sets repeated as it was written, before
    // that many key frames.
    void readyCopyAhead(int piece, const QString &file, bool checkAfter, int repeatedAtExtraction = -1);
    // The copy's result, waiting for it; none when the copy was not readied ahead.
    std::optional<ReadiedCopy> takeReadiedCopy(int piece);
    // Waits for every copy being readied, before the job's folder goes.
    void waitForCopies();

    std::map<int, std::future<ReadiedCopy>> readiedCopies; // by piece

    QString pathInFolder(const QString &name) const { return QDir(folder).filePath(name); }

    // The scan order the re-encoded frames get: "progressive", "tff" or "bff".
    QString scanOrder() const;
    // Interlaced in the container's sense: fields, not MBAFF frames.
    bool interlacedFields() const;
    EncoderSettings encoderSettings() const;
    // The settings of the edge that re-encodes piece, its quantizer matched to the source's there.
    EncoderSettings encoderSettings(int piece) const;
};
