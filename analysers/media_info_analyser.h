#pragma once

#include "runners/tool_call.h"

#include <QObject>
#include <QProcess>

// Runs MediaInfo's full report over a source and reports the properties of its H.264
// video (profile and level, CABAC, reference frames, GOP bounds, pixel aspect ratio, scan
// type and order, frame-rate mode, the encoder's settings as x264 options) and its audio.
class MediaInfoAnalyser : public QObject
{
    Q_OBJECT

public:
    explicit MediaInfoAnalyser(QObject *parent = nullptr);

    void analyse(QString input);
    ToolCall createCall(const QString &input) const;

signals:
    void enableGui(bool enable);
    void sendInfos(QString infos);
    void avcProfileLevel(QString pl);
    void refframes(int refframe);
    void cabac(bool use);
    void audioFormat(QString format);
    void finished(int state);
    void averageBitrate(int bitrate);
    void aspectRatio(double aspectRatio);
    void interlaced(QString scanOrder);
    void frameRateMode(bool vfr);
    void x264Settings(QString settings);
    void minKeyInt(QString min);
    void maxKeyInt(QString max);

private:
    enum class Section
    {
        General,
        Video,
        Audio,
        Other
    };

    void mediainfoOutput();
    void mediainfoFinished(int exitState, QProcess::ExitStatus status);
    void mediainfoError(QProcess::ProcessError error);
    void parseLine(const QString &line);
    void parseVideoLine(const QString &line, const QString &value);
    void parseAudioLine(const QString &line, const QString &name, const QString &value);
    void setAudioFormat(const QString &format);

    QProcess *m_process = nullptr;
    QString m_audioFormat;
    // State of the current run's report.
    QByteArray m_pending;
    Section m_section = Section::General;
    QString m_scan;
    bool m_vfr = false;
    bool m_frameRateModeSent = false;
    bool m_sawReport = false;
    bool m_mpegAudio = false;
};
