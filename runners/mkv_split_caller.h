#pragma once

#include "runners/mkv_merge_runner.h"

// Runs mkvmerge to split the source: the video track at key frames into one file per
// range (video mode), or the audio by time into one joined file (audio mode); or copies the audio
// tracks whole.
class MkvSplitCaller : public MkvMergeRunner
{
    Q_OBJECT

public:
    explicit MkvSplitCaller(QObject *parent = nullptr);

    // parts: "a-b" frame ranges (video) or time ranges (audio).
    void split(const QString &input, const QString &output, const QStringList &parts,
               const QString &tempFolder, bool audio);
    QStringList writtenFiles() const { return m_splitFiles; }
    // Copies the audio tracks (setAudioTracks) of input whole, one packet per block, to output in
    // tempFolder: mkvmerge's own packet times then show in the copy.
    void copyAudio(const QString &input, const QString &output, const QString &tempFolder);

    // Cuts the subtitle track trackId of input by time ranges ("a-b", joined) into output in tempFolder,
    // with the track's name, language, flags and tags.
    void splitSubtitles(const QString &input, int trackId, const QString &output, const QStringList &parts,
                        const QString &tempFolder);

    // The file an audio cut of output writes: in tempFolder, "_AudioCut" before the extension.
    static QString audioCutFile(const QString &output, const QString &tempFolder);

    // Audio mode: the audio tracks to cut (mkvmerge track IDs); empty cuts all of them.
    void setAudioTracks(const QList<int> &trackIds) { m_audioTracks = trackIds; }

public slots:
    void setKeepIntermediate(bool keep);

signals:
    void splitFiles(QStringList splitFiles);

protected:
    void succeeded() override;

private:
    ToolCall createCall();
    QString optionFilePath() const;
    void handleLine(const QString &line) override;

    QString m_input;
    QString m_output;
    QString m_tempFolder;
    QStringList m_splitFiles;
    QStringList m_parts;
    QList<int> m_audioTracks;
    bool m_audioMode = false;
    bool m_copyMode = false;
    int m_subtitleTrack = -1; // the subtitle track a subtitle split cuts, -1 for other splits
    bool m_keepIntermediate = false;
};
