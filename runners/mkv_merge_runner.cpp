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
    startProcess(callPrefix, call);
}

void MkvMergeRunner::handleStandardOutput()
{
    for (const QString &line : m_outputLines.append(m_process->readAllStandardOutput()))
        handleLine(line);
}

void MkvMergeRunner::handleStandardError()
{
    reportErrorText(m_errorLines.append(m_process->readAllStandardError()));
}

void MkvMergeRunner::reportErrorText(const QStringList &lines)
{
    const QString text = lines.join(QLatin1Char('\n')).trimmed();
    if (!text.isEmpty())
        emit sendInfos(QLatin1String("MkvMerge err: ") + text);
}

int MkvMergeRunner::runResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    handleStandardOutput();
    handleStandardError();
    for (const QString &line : m_outputLines.flush())
        handleLine(line);
    reportErrorText(m_errorLines.flush());
    if (reportAbnormalEnd(exitCode, exitStatus, 1))
        return -1;
    succeeded();
    return 0;
}
