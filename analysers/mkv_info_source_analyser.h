#pragma once

#include "analysers/mkv_info_summary.h"
#include "common/subtitle_track.h"
#include "runners/tool_call.h"

#include <QObject>
#include <QProcess>
#include <QStringList>

// Runs "mkvinfo -s" over a source and reports its video track, frame rate, frame count,
// key frames (display indices) and subtitle tracks. When the source has subtitle tracks a
// second, short mkvinfo call reads their headers (language, name, flags).
class MkvInfoSourceAnalyser : public QObject
{
    Q_OBJECT

public:
    explicit MkvInfoSourceAnalyser(QObject *parent = nullptr);

    void analyse(QString input);
    ToolCall createCall(const QString &input) const;
    // The listing of the headers up to the first cluster (no frame lines).
    ToolCall createTrackHeaderCall(const QString &input) const;
    // Stops and forgets the current run; nothing of it is reported afterwards.
    void reset();

signals:
    void enableGui(bool enable);
    void sendInfos(QString infos);
    void keyFrameInfos(QStringList infos);
    void videoTrackID(int videoTrack);
    void finished();
    void progress(int position);
    void frameCount(int count);
    void fps(double framerate);
    void subtitleTrack(SubtitleTrack track);

private:
    enum class Stage
    {
        Summary,
        TrackHeaders
    };

    void startStage(Stage stage, const ToolCall &call);
    void handleMkvInfoOutput();
    void handleMkvInfoError();
    void mkvinfoFinished(int exitState, QProcess::ExitStatus status);
    void mkvinfoError(QProcess::ProcessError error);
    void summaryFinished(int exitState);
    void trackHeadersFinished(int exitState, QProcess::ExitStatus status);
    void report();
    void endRun();

    QProcess *m_process = nullptr;
    Stage m_stage = Stage::Summary;
    QString m_input;
    QByteArray m_toolOutput;
    int m_linesRead = 0;
    MkvInfoSummary m_summary;
};
