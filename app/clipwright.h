#pragma once

#include "common/subtitle_track.h"
#include "cutting/cut_executor.h"
#include "cutting/cut_planner.h"
#include "cutting/cut_record.h"
#include "cutting/encoder_settings.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class ClipwrightClass;
}
class AVSViewer;
class H264Parser;
class MediaInfoAnalyser;
class MkvInfoSourceAnalyser;
class MkvMerger;
class MkvSplitCaller;
class MkvSubtitleExtractor;
class MkvTimeExtractor;
class MkvVideoExtractor;
class SubtitleCutter;
class X264Caller;

// The main window: owns the tool runners and the state of the one job in progress and
// moves the job from stage to stage as each runner reports its end.
class Clipwright : public QWidget
{
    Q_OBJECT

public:
    // The pages of the form's stacked widget.
    enum Page
    {
        StartPage = 0,
        ViewerPage = 1,
        OutputPage = 2,
        RunningPage = 3
    };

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

    // Ends of the stages.
    void mkvAnalysefinished();
    void mediaInfoFinished(int exitstate);
    void finishedTimeCodeExtraction(int exitstate);
    void avsViewerFinished(int state);
    void mkvSplitFinished(int exitstate);
    void mkvExtractorFinished(int exitstate);
    void h264ParseFinished();
    void x264Finished(int exitstate);
    void mkvAudioCutFinished(int exitstate);
    void mkvSubtitleExtractorFinished(int state);
    void mkvSubtitleCutterFinished(int state);
    void mkvMergerFinished(int exitstate);
    void deleteFiles();

private slots:
    // Connected by name by the form.
    void on_openSourcePushButton_clicked();
    void on_outputPushButton_clicked();
    void on_tempPushButton_clicked();
    void on_nextPushButton_clicked();

private:
    friend class TestClipwright;
    friend class ClipwrightDriver;

    // Forgets the job: deletes the generated scripts unless kept, gives every job member
    // its after-reset value and shows the start page.
    void resetJob();
    // A string-based connect, because a failure names both signatures as they were written
    // (SIGNAL()/SLOT() with their code prefix); a failure shows an "Error" box and returns false.
    bool connectChecked(const QObject *sender, const char *signal, const QObject *receiver,
                        const char *method, Qt::ConnectionType type = Qt::AutoConnection);
    void addIndentedInfo(const QString &text);
    bool keepIntermediate() const;
    void resetWith(const QString &line);
    void connectRunners();
    void sizeToShownPage();

    // Opening.
    void startCutView();
    bool createViewerScript();
    void rewriteTimecodes();

    // Cutting (cutting/clipwright_cutting.cpp).
    void collectCutList();
    void buildTrimsAndVideoParts();
    void callVideoCutter();
    void handleSplitFiles();
    void extractNextVideo();
    bool createAvisynthSkript(const QString &source, const QString &lastLine);
    void createX264Call(const QString &script);
    void encodeNextFile();
    void callAudioCutter();
    EncoderSettings encoderSettings() const;
    void takeExecutorLists();

    // Output (app/clipwright_output.cpp).
    void startSubtitleStage();
    void cleanUpAndMerge();
    QList<SubtitleTrack> cutSubtitleTracks() const;
    void removePartialOutput();

    MkvInfoSourceAnalyser *m_mkvInfoAnalyser = nullptr;
    MediaInfoAnalyser *m_mediaInfoAnalyser = nullptr;
    MkvSplitCaller *m_videoSplitter = nullptr;
    MkvSplitCaller *m_audioSplitter = nullptr;
    MkvMerger *m_merger = nullptr;
    X264Caller *m_x264Caller = nullptr;
    MkvVideoExtractor *m_videoExtractor = nullptr;
    MkvTimeExtractor *m_timeExtractor = nullptr;
    H264Parser *m_h264Parser = nullptr;
    MkvSubtitleExtractor *m_subtitleExtractor = nullptr;
    SubtitleCutter *m_subtitleCutter = nullptr;
    AVSViewer *m_viewer = nullptr;

    std::unique_ptr<Ui::ClipwrightClass> m_ui;
    CutPlanner m_planner;
    CutExecutor m_executor;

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
    // Source tracks of m_extractedSubtitleFiles, same order.
    QList<SubtitleTrack> m_extractedSubtitleTracks;
    // What the output path held before the mux started, so that a failed mux removes only its own file.
    bool m_outputExisted = false;
    QDateTime m_outputModified;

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
