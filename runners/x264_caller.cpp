/*
 * Drives one x264 run and judges it from its standard error text. encode() resets the per-run
 * state and starts the process. Each chunk of standard error is split into lines by m_errorLines
 * and passed to handleLine(), which records error lines, forwards progress percentages and
 * remembers the closing frame count. runResult() first drains what is left, then fails the run on
 * an abnormal end, on any error line or on a frame count that differs from the expected one, and
 * only otherwise defers to the base class.
 */
#include "runners/x264_caller.h"

#include "runners/tool_locator.h"

#include <QLocale>
#include <QRegularExpression>

X264Caller::X264Caller(QObject *parent) : ToolRunner(parent) {}

void X264Caller::encode(const ToolCall &call, int expectedFrames)
{
    // Every field is reset here, so the same caller can run another encode without earlier errors
    // or counts carrying over.
    m_expectedFrames = expectedFrames;
    m_encodedFrames = -1;
    m_errorSeen = false;
    m_errorLines.clear();
    startProcess(QLatin1String(" ") + tr("x264 call: %1").arg(QString()), call,
                 ToolLocator::frameServerEnvironment());
}

int X264Caller::progressOfLine(const QString &line)
{
    if (!line.startsWith(QLatin1Char('[')) || !line.contains(QLatin1String(" kb/s, eta ")))
        return -1;
    // For "[45.2%] 1234/2730 frames, ... kb/s, eta 0:01:00" the text after '[' is cut at '%' to
    // "45.2", which converts to 45. The C locale keeps the dot as the decimal point whatever the
    // system locale is.
    QString text = line.mid(1);
    int end = text.indexOf(QLatin1Char('%'));
    if (end < 0)
        end = text.indexOf(QLatin1Char(']'));
    if (end >= 0)
        text.truncate(end);
    return static_cast<int>(QLocale::c().toDouble(text.trimmed()));
}

int X264Caller::encodedFramesOfLine(const QString &line)
{
    // Anchored at the start, so only x264's closing summary line matches. The static expression is
    // compiled once for all calls.
    static const QRegularExpression encoded(QStringLiteral("^encoded (\\d+) frames"));
    const QRegularExpressionMatch match = encoded.match(line);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void X264Caller::handleLine(const QString &rawLine)
{
    const QString line = rawLine.trimmed();
    if (line.isEmpty())
        return;
    // "x264: unrecognized option ..." comes from its option parser, without a level.
    if (line.contains(QLatin1String("[error]"), Qt::CaseInsensitive) ||
        line.startsWith(QLatin1String("x264: "))) {
        m_errorSeen = true;
        noteError(line);
    } else if (line.contains(QLatin1String("[warning]"), Qt::CaseInsensitive)) {
        noteWarning(line);
    }
    for (const char *tag : {"[error", "[warn", "[inf"}) {
        if (line.startsWith(QLatin1String(tag), Qt::CaseInsensitive))
            emit sendInfos(line);
    }
    const int percent = progressOfLine(line);
    if (percent >= 0)
        emit progress(percent);
    const int frames = encodedFramesOfLine(line);
    if (frames >= 0)
        m_encodedFrames = frames;
    emit sendInfos(line);
}

void X264Caller::handleStandardOutput()
{
    // The encoded stream goes to the -o file; standard output carries nothing we read.
    m_process->readAllStandardOutput();
}

void X264Caller::handleStandardError()
{
    for (const QString &line : m_errorLines.append(m_process->readAllStandardError()))
        handleLine(line);
}

int X264Caller::runResult(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Reads what is still buffered before the last partial line is flushed, so the closing
    // "encoded N frames" line and any late error line are seen before the checks below.
    handleStandardError();
    for (const QString &line : m_errorLines.flush())
        handleLine(line);
    if (reportAbnormalEnd(exitCode, exitStatus, 0))
        return -1;
    if (m_errorSeen) {
        emit sendInfos(tr("x264 reported an error"));
        return -1;
    }
    // Checked last: with 2730 frames expected and 2700 encoded, the run fails with "x264 encoded
    // 2700 of 2730 frames". When no summary line came, the count stays -1 and is shown as 0.
    if (m_expectedFrames >= 0 && m_encodedFrames != m_expectedFrames) {
        const QString reason =
            tr("x264 encoded %1 of %2 frames").arg(qMax(m_encodedFrames, 0)).arg(m_expectedFrames);
        emit sendInfos(reason);
        return failRun(reason);
    }
    return ToolRunner::runResult(exitCode, exitStatus);
}

void X264Caller::succeeded()
{
    emit sendInfos(QLatin1String(" ") + tr("finished encoding"));
}
