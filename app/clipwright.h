#pragma once

#include "analysers/subtitle_track.h"
#include "cutting/cut_record.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class ClipwrightClass;
}

// The main window: owns the tool runners and the state of the one job in progress and
// moves the job from stage to stage as each runner reports its end.
class Clipwright : public QWidget
{
    Q_OBJECT

public:
    explicit Clipwright(QWidget *parent = nullptr);
    ~Clipwright() override;

public slots:
    void setInput(QString input);
    void enableGui(bool enable);
    void addInfo(QString infos);
    void setKeyFrames(QStringList list);
    void setAspectRatio(double aspect);
    void mkvAnalyseProgress(int linesRead);
    void setFrameCount(int count);
    void setCutList(QStringList cuts);
    void setFPS(double framerate);
    void mkvsplitProgress(int percent);
    void setSplitFiles(QStringList splitFiles);
    void setAvcProfileLevel(QString pl);
    void setAvcCabac(bool cabac);
    void setAvcRefFrames(int frames);
    void setAudioFormat(QString format);
    void mkvMergerProgress(int percent);
    void mkvExtractorProgress(int percent);
    void x264Progress(int percent);
    void setAverageBitrate(int bitrate);
    void setAudioSplitFiles(QStringList splitFiles);
    void setVideoTrackID(int id);
    void setInterlaced(QString interlaced);
    void setInterlacedMode(QString interlaced);
    void setFrameRateMode(bool vfr);
    void setTimecodes(QString timecodes);
    void setX264Settings(QString settings);
    void setMinKeyInt(QString min);
    void setMaxKeyInt(QString max);
    void setWeightedP(int value);
    void setWeightedB(int value);
    void setBFrames(int value);
    void setQPmin(int value);
    void setChromaOffset(int value);
    void subtitleTrack(SubtitleTrack track);
    // What the output and temp-folder choosers of page 2 set.
    void setOutputFile(QString output);
    void setTempFolder(QString folder);

private slots:
    // Connected by name by the form.
    void on_openSourcePushButton_clicked();
    void on_outputPushButton_clicked();
    void on_tempPushButton_clicked();
    void on_nextPushButton_clicked();

private:
    friend class TestClipwright;

    // Forgets the job: deletes the generated scripts unless kept, gives every job member
    // its after-reset value and shows the start page.
    void resetJob();
    // A string-based connect, because a failure names both signatures as they were written
    // (SIGNAL()/SLOT() with their code prefix); a failure shows an "Error" box and returns false.
    bool connectChecked(const QObject *sender, const char *signal, const QObject *receiver,
                        const char *method, Qt::ConnectionType type = Qt::AutoConnection);
    void addIndentedInfo(const QString &text);
    bool keepIntermediate() const;

    std::unique_ptr<Ui::ClipwrightClass> m_ui;

    // Paths and file lists of the job.
    QString m_inputFile;
    QString m_viewerScript;
    QString m_outputFile;
    QString m_tempFolder;
    int m_guiDisableCount = 0;
    QStringList m_cutList;
    QStringList m_videoSplitFiles;
    QStringList m_segmentScripts;
    QStringList m_encodeCalls;
    QStringList m_videoFiles;
    QMap<QString, QString> m_trimList;
    QList<CutRecord> m_cutRecords;
    QStringList m_mkvVideoParts;
    QStringList m_audioCuts;
    QString m_audioFile;
    QStringList m_audioSplitFiles;
    QStringList m_filesToExtract;
    QStringList m_extractedVideoFiles;
    QString m_firstExtractedVideo;
    QList<SubtitleTrack> m_subtitleTracks;
    QStringList m_extractedSubtitleFiles;
    QStringList m_cutSubtitleFiles;

    // Stream properties of the source.
    QStringList m_keyFrames;
    int m_averageKeyFrameDistance = 0;
    int m_frameCount = 0;
    double m_fps = -1.0;
    int m_videoTrackId = -1;
    QString m_profileLevel = QStringLiteral("High@L4.1");
    bool m_cabac = true;
    int m_refFrames = 1;
    double m_aspectRatio = 1.0;
    QString m_analysedScanOrder;
    QString m_scanOrder = QStringLiteral("progressive");
    bool m_interlaced = false;
    bool m_vfr = false;
    QString m_x264Settings;
    QString m_audioFormat;
    QString m_minKeyInt;
    QString m_maxKeyInt;
    int m_averageBitrate = -1;
    QString m_timecodeFile;
    int m_weightedP = 0;
    int m_weightedB = 0;
    int m_bFrames = 0;
    int m_qpMin = 0;
    int m_chromaOffset = 0;
};
