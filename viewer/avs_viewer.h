#pragma once

#include "cutting/frame_range.h"
#include "frameserver.h"
#include "viewer/frame_clock.h"
#include "viewer/viewer_end.h"

#include <QElapsedTimer>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace Ui {
class AVSViewerClass;
}
class CutListModel;
class FrameWorker;
class QDialog;
class QDragEnterEvent;
class QDropEvent;
class QPushButton;
class QThread;

// The frame viewer and cut-list editor: shows the frames of a script served by the frame
// server, moves by frame, key frame, second, slider, frame number or time (buttons, keys and the
// mouse wheel), and edits the cut list. Cut-Start and Cut-End mark the first and the last frame
// to keep; the list shows both, while the cut list (CutListModel) and cuts() hold ranges with the
// end exclusive (the first frame after the cut), as the ".cut" file does.
class AVSViewer : public QWidget
{
    Q_OBJECT

public:
    AVSViewer(QWidget *parent, const QString &input, double aspectRatio, bool cutMode,
              const QList<int> &keyFrames);
    ~AVSViewer() override;

    // Builds the environment, imports the script, converts it to RGB and shows startFrame; all of
    // it happens on the decoding thread and init returns at once. A failure ends in finished()
    // with its reason; the first frame is announced by frameShown().
    void init(int startFrame);
    // Writes the temporary script with the frame-information overlay when the "FFinfo" box asks
    // for it; false (after finished(ViewerEnd::ScriptUnreadable)) when the script cannot be read.
    bool prepareScript(QString &scriptPath, bool &applyFFInfo);
    // Drops clip and environment, deletes the temporary script, resets marks and (in cut mode) cuts.
    void cleanUp();
    // Asks for one frame; it is shown when it arrives, unless a later request overtakes it.
    // Out-of-range, already requested and clip-less requests are ignored.
    void showFrame(int frame);
    // A script is being opened or a requested frame has not arrived yet.
    bool isBusy() const;

    // The frame server library to load (the application directory's one by default).
    void setFrameServerLibrary(const QString &path) { m_libraryPath = path; }

    // The file steps behind the dialogs.
    bool saveImage(const QString &fileName);
    // Writes the list to fileName; false (and shown) when it could not.
    bool saveCutList(const QString &fileName);
    // Saves the list to the file it was last loaded from or saved to, else to a file the user
    // chooses; false when it was not saved.
    bool saveCuts();
    void loadCutList(const QString &fileName);

    // The frame shown (-1 before the first one arrives).
    int currentFrame() const { return m_currentFrame; }
    int frameCount() const { return m_frameCount; }
    // The shown frame: upright and aspect-corrected, at full size.
    const QImage &image() const { return m_image; }
    // The cuts, their undo and their ".cut" file.
    const CutListModel &cutModel() const { return *m_cuts; }
    // Times of the clip's frames (invalid before init or when the clip has no frame rate).
    const FrameClock &clock() const { return m_clock; }
    // Goes to what the user typed: a frame number or a time (see FrameClock::parseJump); a refusal
    // is shown in the status line. True when the text named a frame.
    bool jumpTo(const QString &text);
    // True when the cut list differs from the one last saved or loaded (a fresh viewer has none).
    bool hasUnsavedCuts() const;

signals:
    void finished(ViewerEnd end);
    void sendInfos(QString info);
    // "Commit": the cuts to make.
    void cuts(FrameRanges cuts);
    void setInterlacedMode(QString mode);
    // The user wants another source: a dropped file, or empty after "Open" (the window asks which).
    void openRequested(QString source);
    // A decoded frame is on screen: currentFrame() and image() tell it.
    void frameShown(int frame);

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

    // The frame the viewer moves to: the last one requested, or the shown one.
    int position() const;
    // Navigation used by the buttons and the keys; targets are kept within the clip.
    void goToFrame(int frame);
    void stepFrames(int delta);
    void stepSeconds(int seconds);
    void showDraggedFrame();
    void updatePosition(int frame);
    // The status line: what happened, or why something was refused.
    void setStatus(const QString &text, bool refusal = false);

    // The decoding thread and what comes back from it.
    void startWorker();
    void stopWorker();
    void closeEnvironment();
    void environmentCreated(int openId);
    void clipOpened(int openId, const FS_VideoInfo &info);
    void openFailed(int openId, ViewerEnd reason, bool environmentKept);
    void frameDecoded(quint64 serial, int frame, const QImage &image);
    void showOpeningProgress();
    void adjustToClip(int startFrame);
    void fitWindowToFrame();

    void logInfo(const QString &text);

    int lastFrame() const { return m_frameCount - 1; }
    bool isFrameFree(int frame);
    void addCut(FrameRange cut);
    void showCutList();
    QString askCutFileName();
    void undoCuts();
    void redoCuts();

    std::unique_ptr<Ui::AVSViewerClass> ui;
    // The worker has no parent: it lives on m_decodeThread and is deleted there when it ends.
    FrameWorker *m_worker = nullptr;
    QThread *m_decodeThread = nullptr;
    bool m_hasEnvironment = false; // created or being created on the worker
    bool m_opening = false;        // init has not ended in a clip or a failure yet
    bool m_clipOpen = false;       // frames can be requested
    int m_openId = 0;              // results of older opens are stale
    int m_startFrame = 0;
    bool m_fitOnFrame = false;    // the first frame after an open sizes the window
    quint64 m_serial = 0;         // of the last frame request
    quint64 m_answeredSerial = 0; // the last request whose frame (or failure) arrived
    quint64 m_clipSerial = 1;     // first request serial of the open clip
    int m_requestedFrame = -1;
    QElapsedTimer m_openClock;
    QTimer m_openTimer;
    CutListModel *m_cuts = nullptr;
    QString m_libraryPath;
    FS_VideoInfo m_videoInfo{};
    int m_frameCount = 100;
    int m_currentFrame = -1;
    QString m_input;
    QString m_tempScript;
    double m_aspectRatio = 1;
    QImage m_image;
    bool m_cutMode = true;
    QList<int> m_keyFrames;
    FrameClock m_clock;
    QTimer m_dragTimer;
    QDialog *m_keysDialog = nullptr;
    int m_wheelDelta = 0;
};
