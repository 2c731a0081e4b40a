/*
 * Shared process handling for mkvextract. startExtraction clears the kept lines before starting.
 * Standard output is read for progress and for lines beginning with "Error:" or "Warning:", while
 * every standard-error line counts as an error. runResult flushes the partial lines left in both
 * buffers before judging the exit code.
 */
#include "runners/mkv_extract_runner.h"

#include "common/helpers.h"
#include "runners/tool_locator.h"

#include <QFileInfo>

MkvExtractRunner::MkvExtractRunner(QObject *parent) : ToolRunner(parent) {}

QString MkvExtractRunner::program()
{
    return ToolLocator::executable(ToolLocator::mkvextract());
}

QString MkvExtractRunner::outputFolder(const QString &source, const QString &tempFolder)
{
    // A non-empty temporary folder wins, with its trailing separator removed.
    const QString folder = withoutTrailingSeparator(tempFolder);
    if (!folder.isEmpty())
        return folder;
    // An empty folder would put the file at the file-system root.
    return withoutTrailingSeparator(folderOf(QFileInfo(source).absoluteFilePath()));
}

QString MkvExtractRunner::stemOf(const QString &source)
{
    const QString name = fileNameOf(source);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.b.mkv" gives "a.b", a name without a dot stays whole, and ".x" gives an empty stem.
    return dot < 0 ? name : name.left(dot);
}

void MkvExtractRunner::startExtraction(const QString &callPrefix, const ToolCall &call)
{
    // Clearing these keeps an earlier run's lines out of this run's result.
    m_errorLines.clear();
    m_outputLines.clear();
    m_errorOutput.clear();
    startProcess(callPrefix, call);
}

void MkvExtractRunner::handleStandardOutput()
{
    const QByteArray chunk = m_process->readAllStandardOutput();
    const int percent = progressOf(chunk);
    // Progress is emitted only when the chunk yields a percent that is not negative.
    if (percent >= 0)
        emit progress(percent);

    // mkvextract explains its errors on standard output; keep them for a failed run.
    keepErrorLines(m_outputLines.append(chunk));
}

void MkvExtractRunner::keepErrorLines(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Error:"))) {
            m_errorLines << line.trimmed();
            noteError(line);
        } else if (line.startsWith(QLatin1String("Warning:"))) {
            noteWarning(line);
        }
    }
}

void MkvExtractRunner::handleStandardError()
{
    // mkvextract says little here; what it says is a complaint.
    for (const QString &line : m_errorOutput.append(m_process->readAllStandardError()))
        noteError(line);
}

int MkvExtractRunner::runResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    // flush hands over the last line, which may lack a newline.
    keepErrorLines(m_outputLines.flush());
    handleStandardError();
    for (const QString &line : m_errorOutput.flush())
        noteError(line);
    const QStringList errors = m_errorLines;
    m_errorLines.clear();

    // The kept error lines are shown only when the run counts as an abnormal end.
    if (reportAbnormalEnd(exitCode, exitStatus, 1)) {
        for (const QString &line : errors)
            emit sendInfos(QLatin1Char(' ') + line);
        return -1;
    }
    succeeded();
    return 0;
}
