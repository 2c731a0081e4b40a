#pragma once

#include "runners/tool_call.h"
#include "runners/tool_result.h"

#include <QByteArray>

#include <atomic>

// What a tool wrote to standard output in a run to its end, and how the run ended.
struct ToolOutput
{
    ToolResult result;
    QByteArray standardOutput;
};

// Runs call through ToolRunner to its end on the calling thread, for work on a worker thread that
// has no event loop of its own: the tool ends early when abort is set (Aborted) or when it writes
// more than maxOutputBytes (Failed, saying so). An exit code up to highestGoodCode is a success;
// the caller judges the output.
ToolOutput runToEnd(const ToolCall &call, const std::atomic<bool> &abort, int highestGoodCode,
                    qint64 maxOutputBytes);

// mkvmerge's identification of path as JSON ("mkvmerge -J"): what the analysis and the check read.
ToolCall mkvIdentificationCall(const QString &path);
