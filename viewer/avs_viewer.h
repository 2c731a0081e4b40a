#pragma once

#include "frameserver.h"
#include "viewer/cut_history.h"
#include "viewer/frame_clock.h"

#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class AVSViewerClass;
}
class CutList;
class QDialog;
class QDragEnterEvent;
class QDropEvent;
class QPushButton;
class ScriptEnvironment;

// The frame viewer and cut-list editor: shows the frames of a script served by the frame
// server, moves by frame, key frame, second, slider, frame number or time (buttons, keys and the
// mouse wheel), and edits the cut list. Cut-Start and Cut-End mark the first and the last frame
// to keep; the list shows both, while cutRows() and cuts() give "start-end" with the end
// exclusive (the first frame after the cut), as the ".cut" file does.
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
    // Times of the clip's frames (invalid before init or when the clip has no frame rate).
    const FrameClock &clock() const { return m_clock; }
    // Goes to what the user typed: a frame number or a time (see FrameClock::parseJump); a refusal
    // is shown in the status line. True when the text named a frame.
    bool jumpTo(const QString &text);
    // True when the cut list differs from the one last saved or loaded (a fresh viewer has none).
    bool hasUnsavedCuts() const;

signals:
    void finished(int state);
    void sendInfos(QString info);
    void cuts(QStringList cuts);
    void setInterlacedMode(QString mode);
    // The user wants another source: a dropped file, or empty after "Open" (the window asks which).
    void openRequested(QString source);

public slots:
    bool isValidCut(int start, int end);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setupActions();
    void setupShortcuts();
    void setupToolTips();
    void setupOpening();
    void showKeys();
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
    void on_cutListWidget_currentRowChanged(int row);

    // Navigation used by the buttons and the keys; targets are kept within the clip.
    void goToFrame(int frame);
    void stepFrames(int delta);
    void stepSeconds(int seconds);
    void showDraggedFrame();
    void updatePosition(int frame);
    // The status line: what happened, or why something was refused.
    void setStatus(const QString &text, bool refusal = false);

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

    int lastFrame() const { return m_frameCount - 1; }
    bool isFrameFree(int frame);
    void addCut(int start, int end);
    void showCutList();
    QString keptRangeText(int start, int end) const;
    // Before every change of the cut list: makes it undoable.
    void rememberCuts();
    void undoCuts();
    void redoCuts();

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
    FrameClock m_clock;
    CutHistory m_history;
    QTimer m_dragTimer;
    QDialog *m_keysDialog = nullptr;
    int m_wheelDelta = 0;
    // The rows as last saved or loaded, for hasUnsavedCuts().
    QStringList m_savedRows;
};
