#pragma once

#include "frameserver.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class AVSViewerClass;
}
class CutList;
class QPushButton;
class ScriptEnvironment;

// The frame viewer and cut-list editor: shows the frames of a script served by the frame
// server, moves by frame, key frame, slider and frame number, and edits the cut list.
class AVSViewer : public QWidget
{
    Q_OBJECT

public:
    AVSViewer(QWidget *parent, const QString &input, double aspectRatio, bool cutMode,
              const QStringList &keyFrames);
    ~AVSViewer() override;

    // Builds the environment, imports the script, converts it to RGB and shows startFrame;
    // a failure ends in finished() with a negative code.
    void init(int startFrame);
    // Writes the temporary script with the frame-information overlay when the "FFinfo" box asks
    // for it; 0, or -1 (after finished(-12)) when the script cannot be read.
    int prepareScript(QString &scriptPath, bool &applyFFInfo);
    // Drops clip and environment, deletes the temporary script, resets marks and (in cut mode) cuts.
    void cleanUp();
    // Reads one frame and shows it; out-of-range, current and environment-less requests are ignored.
    void showFrame(int frame);

    // The frame server library to load (the application directory's one by default).
    void setFrameServerLibrary(const QString &path) { m_libraryPath = path; }

    // The file steps behind the dialogs.
    bool saveImage(const QString &fileName);
    void saveCutList(const QString &fileName);
    void loadCutList(const QString &fileName);

    int currentFrame() const { return m_currentFrame; }
    int frameCount() const { return m_frameCount; }
    // The shown frame: upright and aspect-corrected, at full size.
    const QImage &image() const { return m_image; }
    QStringList cutRows() const;

signals:
    void finished(int state);
    void sendInfos(QString info);
    void cuts(QStringList cuts);
    void setInterlacedMode(QString mode);

public slots:
    bool isValidCut(int start, int end);

private:
    void setupActions();
    void letButtonsShrinkToText();
    void setNavigationIcon(QPushButton *button, const QString &resource);

    void on_frameHorizontalSlider_valueChanged(int value);
    void on_scanOrderComboBox_currentIndexChanged(const QString &text);
    void on_nextPushButton_clicked();
    void on_previousPushButton_clicked();
    void on_frameHorizontalSlider_sliderReleased();
    void on_ffinfoCheckBox_toggled();
    void on_saveImagePushButton_clicked();
    void on_setCutStartPushButton_clicked();
    void on_setCutEndPushButton_clicked();
    void on_addCutPushButton_clicked();
    void on_removeCutPushButton_clicked();
    void on_commitPushButton_clicked();
    void on_previousKeyPushButton_clicked();
    void on_nextKeyPushButton_clicked();
    void on_jumpToPushButton_clicked();
    void on_savePushButton_clicked();
    void on_loadPushButton_clicked();

    // Steps of init; each returns false after reporting its failure.
    bool createEnvironment();
    bool openScript(bool *applyFFInfo);
    bool grabClipInfos();
    bool convertClip(bool applyFFInfo);
    void adjustToClip(int startFrame);
    void fitWindowToFrame();

    int importScript(const QByteArray &path);
    int invokeFilter(const QByteArray &name);
    void logInfo(const QString &text);

    bool isFrameFree(int frame);
    void addCut(int start, int end);
    void showCutList();

    std::unique_ptr<Ui::AVSViewerClass> ui;
    std::unique_ptr<ScriptEnvironment> m_env;
    CutList *m_cutList = nullptr;
    QString m_libraryPath;
    FS_VideoInfo m_videoInfo{};
    int m_frameCount = 100;
    int m_currentFrame = -1;
    QString m_input;
    QString m_avisynthVersion;
    QString m_tempScript;
    double m_aspectRatio = 1;
    QImage m_image;
    bool m_cutMode = true;
    QStringList m_keyFrames;
};
