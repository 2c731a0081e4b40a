/*
 * Turns how a tool run ended into the single line a failed stage reports. Also strips the level
 * prefix tools put before their error and warning lines, so the line can be quoted.
 */
#include "runners/tool_result.h"

#include <QCoreApplication>
#include <QRegularExpression>

QString ToolResult::withoutLevel(const QString &line)
{
    // "Error: ...", "#GUI#error ...", "x264 [error]: ...", "avs [error]: ...".
    static const QRegularExpression level(
        QStringLiteral("^(#GUI#(error|warning)\\s+|(Error|Warning):\\s*|\\S+ \\[(error|warning)\\]:\\s*)"),
        QRegularExpression::CaseInsensitiveOption);
    // Trims first so leading spaces do not hide the prefix; the pattern is anchored, so only a
    // prefix at the start is removed.
    return line.trimmed().remove(level);
}

QString ToolResult::failureText() const
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("ToolResult", text); };
    const QString lastError = errors.isEmpty() ? QString() : errors.last();
    const auto withError = [&lastError](const QString &text) {
        return lastError.isEmpty() ? text : text + QLatin1String(": ") + lastError;
    };
    // The runner's own account replaces the generic text, but only when the run did not succeed.
    if (!reason.isEmpty() && !succeeded())
        return reason;
    switch (outcome) {
    case Outcome::Ok:
    case Outcome::Warnings:
        return QString();
    case Outcome::Failed:
        // Exit code 0 here means only the output showed the failure, so no code is printed: "x264
        // failed: <last error>".
        if (exitCode == 0)
            return lastError.isEmpty() ? tr("%1 failed").arg(tool) : tr("%1 failed: %2").arg(tool, lastError);
        return withError(tr("%1 failed (exit code %2)").arg(tool).arg(exitCode));
    case Outcome::Crashed:
        return withError(tr("%1 crashed (signal %2)").arg(tool).arg(signal));
    case Outcome::NotStarted:
        return tr("%1 was not found (neither beside clipwright nor on the search path)").arg(tool);
    case Outcome::Stalled:
        return tr("%1 made no progress").arg(tool);
    case Outcome::Aborted:
        return tr("%1 was stopped").arg(tool);
    }
    return QString();
}
