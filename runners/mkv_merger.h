#pragma once

#include "common/rational.h"
#include "common/source_info.h"
#include "common/subtitle_track.h"
#include "runners/mkv_merge_runner.h"

#include <optional>

// Runs mkvmerge once per job to mux the video pieces (joined in order), the cut audio
// and the cut subtitles into the output file. Raw H.264 pieces followed by another piece
// get an end-of-sequence unit first, so the frames before every join keep their times.
class MkvMerger : public MkvMergeRunner
{
    Q_OBJECT

public:
    explicit MkvMerger(QObject *parent = nullptr);

    void merge(const QStringList &videoFiles, const QStringList &audioFiles, const QStringList &subtitleFiles,
               const QString &output, const Rational &rate, bool interlaced, bool interlacedNotMbaff);

    // Language, name and flags of the subtitle files of the next merge, in their order; a
    // file without an entry is muxed as mkvmerge reads it.
    void setSubtitleTracks(const QList<SubtitleTrack> &tracks) { m_subtitleTracks = tracks; }
    // Per subtitle file of the next merge: a tags file for its track 0, or empty.
    void setSubtitleTags(const QStringList &files) { m_subtitleTags = files; }
    // Per subtitle file: a "--timestamps" file (format v2) for its track 0, or empty.
    void setSubtitleTimestamps(const QStringList &files) { m_subtitleTimestamps = files; }
    // The track options of one subtitle file (its track 0).
    static QStringList subtitleTrackOptions(const SubtitleTrack &track);
    // The source video track's language, name, flags, display size, cropping, colour and tags for
    // the next merge; without it the video is muxed as mkvmerge reads the pieces.
    void setVideoTrack(const VideoTrackProperties &track) { m_videoTrack = track; }
    // The track options of the joined video (track 0 of every piece).
    static QStringList videoTrackOptions(const VideoTrackProperties &track);
    // Language, name and flags of the tracks of each audio file of the next merge that lacks them, in the
    // file's track order; a file without an entry is muxed as mkvmerge reads it.
    void setAudioTracks(const QList<QList<AudioTrack>> &tracks) { m_audioTracks = tracks; }
    static QStringList audioTrackOptions(int trackInFile, const AudioTrack &track);
    // Per audio file of the next merge: a tags file for its track 0, or empty.
    void setAudioTags(const QStringList &files) { m_audioTags = files; }
    // Per audio file: a "--timestamps" file (format v2) for its track 0, or empty.
    void setAudioTimestamps(const QStringList &files) { m_audioTimestamps = files; }
    // A "--timestamps" file (format v2) for the joined video of the next merge; empty: the default
    // duration times the frames.
    void setVideoTimestamps(const QString &file) { m_videoTimestamps = file; }
    // Where the joined video of the next merge starts when no timestamps file times it (ns).
    void setVideoStart(qint64 ns) { m_videoStartNs = ns; }
    // The source segment's title and a file of its tags (mkvextract's XML) for the next merge; the
    // audio files' own copies of the segment tags are then left out. Empty: none.
    void setSegment(const QString &title, const QString &globalTagsFile)
    {
        m_title = title;
        m_globalTags = globalTagsFile;
    }
    // The chapters of the next merge (mkvextract's XML), already cut; the audio files' own are left
    // out either way. Empty: none.
    void setChapters(const QString &chaptersFile) { m_chapters = chaptersFile; }
    // The "--track-order" value of the next merge ("0:0,1:0,..."); empty keeps mkvmerge's order.
    void setTrackOrder(const QString &order) { m_trackOrder = order; }

    // The video track's default duration argument after "0:", e.g. "25/1p" or "50/1i"
    // (fields) for 25 interlaced frames per second: the source's exact rate.
    static QString defaultDuration(const Rational &rate, bool interlaced, bool interlacedNotMbaff);

protected:
    void succeeded() override;

private:
    ToolCall createCall(const QStringList &videoFiles, const QStringList &audioFiles,
                        const QStringList &subtitleFiles, const Rational &rate, bool interlaced,
                        bool interlacedNotMbaff);
    void handleLine(const QString &line) override;

    QString m_output;
    QString m_optionsFile;
    QList<SubtitleTrack> m_subtitleTracks;
    QStringList m_subtitleTags;
    QStringList m_subtitleTimestamps;
    std::optional<VideoTrackProperties> m_videoTrack;
    QList<QList<AudioTrack>> m_audioTracks;
    QStringList m_audioTags;
    QStringList m_audioTimestamps;
    QString m_videoTimestamps;
    qint64 m_videoStartNs = 0;
    QString m_trackOrder;
    QString m_title;
    QString m_globalTags;
    QString m_chapters;
};
