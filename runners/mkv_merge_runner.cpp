/*
 * Shared output handling for mkvmerge. startMkvMerge clears both line buffers and appends
 * --gui-mode. readLine sorts each standard-output line into progress, warning or error, and passes
 * any other line to the subclass's handleLine. Standard error is collected and reported as errors.
 * runResult reads what is left in both pipes and the unterminated last lines before deciding
 * success from the exit code.
 */
#include "runners/mkv_merge_runner.h"

#include "runners/mkv_option_file.h"

MkvMergeRunner::MkvMergeRunner(QObject *parent) : ToolRunner(parent) {}

QString MkvMergeRunner::escapeOptionPath(const QString &path)
{
    return MkvOptionFile::escapeOptionPath(path);
}

void MkvMergeRunner::startMkvMerge(const QString &callPrefix, const ToolCall &call)
{
    m_outputLines.clear();
    m_errorLines.clear();
    // Its warnings, errors and progress then come marked, one per line. A global option: last, so that
    // the option file stays the first argument.
    ToolCall marked = call;
    marked.add(QStringLiteral("--gui-mode"));
    startProcess(callPrefix, marked);
}

int MkvMergeRunner::progressOfLine(const QString &line)
{
    QString text = line.trimmed();
    // For example, "#GUI#progress 45%" loses its 14-character prefix, leaving "45%", and yields
    // 45.
    if (text.startsWith(QLatin1String("#GUI#progress ")))
        text.remove(0, 14);
    else if (text.startsWith(QLatin1String("Progress:")))
        text.remove(0, 9);
    else
        return -1;
    bool ok = false;
    const int percent = text.remove(QLatin1Char('%')).trimmed().toInt(&ok);
    // A progress prefix with an unreadable number gives 0, not -1. The line is then still taken as
    // progress and never reaches handleLine.
    return ok ? percent : 0;
}

void MkvMergeRunner::readLine(const QString &line)
{
    const int percent = progressOfLine(line);
    if (percent >= 0) {
        emit progress(percent);
        return;
    }
    const QString text = line.trimmed();
    if (text.startsWith(QLatin1String("#GUI#warning")) || text.startsWith(QLatin1String("Warning:"))) {
        noteWarning(text);
        return;
    }
    if (text.startsWith(QLatin1String("#GUI#error")) || text.startsWith(QLatin1String("Error:"))) {
        noteError(text);
        emit sendInfos(QLatin1String("Error: ") + ToolResult::withoutLevel(text));
        return;
    }
    // The line goes on untrimmed.
    handleLine(line);
}

void MkvMergeRunner::handleStandardOutput()
{
    for (const QString &line : m_outputLines.append(m_process->readAllStandardOutput()))
        readLine(line);
}

void MkvMergeRunner::handleStandardError()
{
    reportErrorText(m_errorLines.append(m_process->readAllStandardError()));
}

void MkvMergeRunner::reportErrorText(const QStringList &lines)
{
    for (const QString &line : lines)
        noteError(line);
    const QString text = lines.join(QLatin1Char('\n')).trimmed();
    if (!text.isEmpty())
        emit sendInfos(QLatin1String("MkvMerge err: ") + text);
}

int MkvMergeRunner::runResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    // The pipes are read before the buffers are flushed, so data still waiting in a pipe comes
    // before the final partial line.
    handleStandardOutput();
    handleStandardError();
    for (const QString &line : m_outputLines.flush())
        readLine(line);
    reportErrorText(m_errorLines.flush());
    // Error text has already been reported. Only the exit status decides success here.
    if (reportAbnormalEnd(exitCode, exitStatus, 1))
        return -1;
    succeeded();
    return 0;
}
