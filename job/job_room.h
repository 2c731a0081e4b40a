#pragma once

#include <QString>

class JobServices;
struct CutPlan;
struct SourceInfo;

// The room a planned job needs, checked before its first piece is written: its folder holds
// the split pieces, their raw streams and the finished file (about three times the kept share
// of the source); the output's folder gets the finished file, copied when it lies on another
// file system. Empty when there is room (or the file system does not tell) and the output's
// folder takes files, else the refusal.
QString lackOfRoom(const JobServices &job, const SourceInfo &source, const CutPlan &plan);

// After a failure: "no space left on FOLDER" when the job's temp folder or the output's folder
// is full (less than a mebibyte left), as the tools' own complaints do not always say so; else empty.
QString fullFolder(const JobServices &job);
