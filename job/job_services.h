#pragma once

#include "common/message_sink.h"
#include "job/cut_job_settings.h"
#include "job/source_identity.h"

#include <QDir>
#include <QString>

#include <memory>
#include <optional>

class PieceChecker;
struct CutPlan;
struct PieceCheckRequest;

// What every stage of one cut job uses and none of them makes: what was asked, where messages go,
// the job's folder, the watch on the source and the checker that decodes pieces ahead. What a stage
// makes is its own, handed on to the stages after it (see CutJob's stage list).
class JobServices
{
public:
    explicit JobServices(const CutJobSettings &settings) : settings(settings) {}

    const CutJobSettings settings;
    MessageSink sink;
    QString folder; // the job's own folder; nothing of the job is written anywhere else
    // A Matroska copy of a source in another container, in the folder; empty for a Matroska source.
    QString workingCopy;
    // The file the stages read: the working copy, else the source. The check compares with the source.
    QString input() const { return workingCopy.isEmpty() ? settings.source : workingCopy; }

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
    void checkJoinsAhead(const CutPlan &plan) const;
    // Hands the file written for the plan's piece to the checker, when there is one.
    void checkAhead(const CutPlan &plan, int piece, const QString &file) const;
    // What the checker compares of the plan's piece written to file.
    static PieceCheckRequest checkRequest(const CutPlan &plan, int piece, const QString &file);

    QString pathInFolder(const QString &name) const { return QDir(folder).filePath(name); }
};
