/*
 * Starts one mkvmerge call, "-o output input", that remuxes input into output and is logged as a
 * working-copy call.
 */
#include "runners/mkv_working_copy.h"

#include "runners/tool_locator.h"

MkvWorkingCopy::MkvWorkingCopy(QObject *parent) : MkvMergeRunner(parent) {}

void MkvWorkingCopy::copy(const QString &input, const QString &output)
{
    ToolCall call(ToolLocator::executable(ToolLocator::mkvmerge()));
    call.add(QStringLiteral("-o"));
    call.addPath(output);
    call.addPath(input);
    startMkvMerge(QStringLiteral("Working copy call: "), call);
}
