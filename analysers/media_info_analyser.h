#pragma once

#include "analysers/tool_analyser.h"
#include "common/source_info.h"
#include "runners/tool_call.h"

// Runs MediaInfo's full report over a source and reads the properties of its first video
// track (profile and level, CABAC, reference frames, GOP bounds, pixel aspect ratio, scan type
// and order, frame-rate mode, chroma subsampling, bit depth, the encoder's settings as x264
// options) and the format of every audio track.
class MediaInfoAnalyser : public ToolAnalyser
{
    Q_OBJECT

public:
    explicit MediaInfoAnalyser(QObject *parent = nullptr);

    // Starts an analysis; one still running is dropped without a further signal.
    void analyse(const QString &input);
    ToolCall createCall(const QString &input) const;
    // After finished(0): the coding properties, audioFormat and averageBitrate (of the first
    // audio track) and the format of each audio track, matched by track id; tracks not yet in
    // info are added with their id and format. Does nothing after a failed run.
    void fill(SourceInfo *info) const;

private:
    enum class Section
    {
        General,
        Video,
        Audio,
        Other
    };
    struct Audio
    {
        int streamOrder = -1; // position among all tracks: the mkvmerge track id
        QString format;
        bool formatRead = false;
        bool mpegAudio = false;
        int bitrate = -1;
    };

    void readLine(const QString &line) override;
    void readErrorLine(const QString &line) override;
    int analysisResult(int exitCode) override;
    void readVideoLine(const QString &line, const QString &value);
    void readAudioLine(const QString &line, const QString &name, const QString &value);

    QString m_input;
    Section m_section = Section::General;
    int m_videoSections = 0;
    bool m_sawReport = false;
    bool m_done = false;
    SourceInfo m_video; // the video's properties as read so far
    QString m_scan;
    int m_originalRateNum = 0;
    int m_originalRateDen = 0;
    QList<Audio> m_audio;
};
