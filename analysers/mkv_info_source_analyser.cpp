#include "analysers/mkv_info_source_analyser.h"

#include "runners/tool_locator.h"

MkvInfoSourceAnalyser::MkvInfoSourceAnalyser(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("MkvInfoSourceAnalyser"));
    registerSubtitleTrackMetaType();
}

ToolCall MkvInfoSourceAnalyser::createCall(const QString &input) const
{
    ToolCall call(ToolLocator::executable(ToolLocator::mkvinfo()));
    // mkvinfo 74 knows no plain "en"; its English is "en_US".
    call.add(QStringLiteral("--ui-language"));
    call.add(QStringLiteral("en_US"));
    call.arguments << QStringLiteral("-s");
    call.display << QStringLiteral(" -s");
    call.addPath(input);
    return call;
}

ToolCall MkvInfoSourceAnalyser::createTrackHeaderCall(const QString &input) const
{
    ToolCall call(ToolLocator::executable(ToolLocator::mkvinfo()));
    call.add(QStringLiteral("--ui-language"));
    call.add(QStringLiteral("en_US"));
    call.addPath(input);
    return call;
}

void MkvInfoSourceAnalyser::analyse(QString input)
{
    reset();
    m_input = input;
    const ToolCall call = createCall(input);
    emit enableGui(false);
    emit sendInfos(tr("MkvInfoAnalyszer call: %1").arg(call.text()));
    startStage(Stage::Summary, call);
}

void MkvInfoSourceAnalyser::startStage(Stage stage, const ToolCall &call)
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    m_stage = stage;
    m_toolOutput.clear();
    m_process = new QProcess(this);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &MkvInfoSourceAnalyser::mkvinfoFinished);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &MkvInfoSourceAnalyser::handleMkvInfoOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &MkvInfoSourceAnalyser::handleMkvInfoError);
    connect(m_process, &QProcess::errorOccurred, this, &MkvInfoSourceAnalyser::mkvinfoError);
    m_process->start(call.program, call.arguments, QIODevice::ReadWrite);
}

void MkvInfoSourceAnalyser::reset()
{
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process->deleteLater();
        m_process = nullptr;
    }
    m_input.clear();
    m_toolOutput.clear();
    m_linesRead = 0;
    m_summary = MkvInfoSummary();
}

void MkvInfoSourceAnalyser::handleMkvInfoOutput()
{
    const QByteArray chunk = m_process->readAllStandardOutput();
    m_toolOutput += chunk;
    if (m_stage != Stage::Summary)
        return;
    m_linesRead += chunk.count('\n') + 1;
    emit progress(m_linesRead);
}

void MkvInfoSourceAnalyser::handleMkvInfoError()
{
    const QString text = QString::fromUtf8(m_process->readAllStandardError()).trimmed();
    if (!text.isEmpty())
        emit sendInfos(text);
}

void MkvInfoSourceAnalyser::mkvinfoError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    // No finished signal follows a failed start: end the run here so the job does not wait.
    const QString reason = m_process->errorString();
    const QString program = m_process->program();
    if (m_stage == Stage::TrackHeaders) {
        emit sendInfos(tr(" %1 could not be started for the track headers: %2").arg(program, reason));
        report();
        return;
    }
    emit sendInfos(tr("mkvinfo could not be started (%1): %2").arg(program, reason));
    endRun();
}

void MkvInfoSourceAnalyser::mkvinfoFinished(int exitState, QProcess::ExitStatus status)
{
    if (m_stage == Stage::TrackHeaders) {
        trackHeadersFinished(exitState, status);
        return;
    }
    if (exitState < 0 || status == QProcess::CrashExit) {
        emit sendInfos(tr("mkvinfo crashed for %1: %2 - %3").arg(m_input).arg(exitState).arg(int(status)));
        endRun();
        return;
    }
    summaryFinished(exitState);
}

void MkvInfoSourceAnalyser::summaryFinished(int exitState)
{
    m_summary = MkvInfoSummary::parse(QString::fromUtf8(m_toolOutput));
    if (exitState != 0 || !m_summary.errors.isEmpty()) {
        emit sendInfos(tr(" mkvinfo ended with exit code %1 for %2").arg(exitState).arg(m_input));
        for (const QString &line : qAsConst(m_summary.errors))
            emit sendInfos(QStringLiteral("  ") + line);
    }
    if (m_summary.subtitleTracks.isEmpty()) {
        report();
        return;
    }
    const ToolCall call = createTrackHeaderCall(m_input);
    emit sendInfos(tr(" MkvInfoAnalyszer track header call: %1").arg(call.text()));
    startStage(Stage::TrackHeaders, call);
}

void MkvInfoSourceAnalyser::trackHeadersFinished(int exitState, QProcess::ExitStatus status)
{
    if (exitState != 0 || status == QProcess::CrashExit)
        emit sendInfos(tr(" mkvinfo could not read the track headers of %1: %2 - %3")
                           .arg(m_input)
                           .arg(exitState)
                           .arg(int(status)));
    else
        MkvInfoSummary::applyTrackHeaders(QString::fromUtf8(m_toolOutput), &m_summary.subtitleTracks);
    report();
}

void MkvInfoSourceAnalyser::report()
{
    const MkvInfoSummary summary = m_summary;
    if (summary.videoTrack >= 0) {
        emit videoTrackID(summary.videoTrackId);
        emit sendInfos(QLatin1Char(' ') + tr("video track numer: %1").arg(summary.videoTrackId));
        if (summary.hasFps)
            emit fps(summary.fps);
    }
    for (const SubtitleTrack &track : summary.subtitleTracks)
        emit subtitleTrack(track);
    emit sendInfos(summary.trackText);
    emit frameCount(summary.frameCount);
    emit sendInfos(tr("MkvvInfo detected %1 frames %2 of them are key frames")
                       .arg(summary.frameCount)
                       .arg(summary.keyFrames.size()));
    emit keyFrameInfos(summary.keyFrames);
    emit enableGui(true);
    emit finished();
}

void MkvInfoSourceAnalyser::endRun()
{
    reset();
    emit enableGui(true);
    emit finished();
}
