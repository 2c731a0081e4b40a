#pragma once

#include "app/app_settings.h"
#include "common/source_info.h"
#include "cutting/frame_range.h"
#include "viewer/viewer_end.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class ClipwrightClass;
}
class AVSViewer;
class CutJob;
class QListWidgetItem;
class MessageSink;
class QTemporaryDir;
class SourceAnalysis;
struct StageResult;

// The main window: a view of the work. It opens a source (analysis, then the cut view), takes
// the output choices and starts a CutJob, whose messages and progress it shows and whose end
// it reports. The job itself knows nothing of the window.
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

    // The job of the last "Next", while it exists.
    CutJob *job() const { return m_job.get(); }
    QString inputFile() const { return m_inputFile; }
    QString outputFile() const { return m_outputFile; }
    QString tempFolder() const { return m_tempFolder; }
    AVSViewer *viewer() const { return m_viewer; }

public slots:
    void setInput(QString input);
    void enableGui(bool enable);
    void addInfo(QString infos);
    // What the output and temp-folder choosers of page 2 set.
    void setOutputFile(QString output);
    void setTempFolder(QString folder);

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    // Connected by name by the form.
    void on_openSourcePushButton_clicked();
    void on_outputPushButton_clicked();
    void on_tempPushButton_clicked();
    void on_nextPushButton_clicked();

private:
    // Forgets the source, the cut list and the job and shows the start page.
    void resetJob();
    void resetWith(const QString &line);
    // Shows the cut view of the open source, whose cut list stays as it is.
    void showCutView();
    void showOutputPage();
    // "Open" or a drop in the cut view: asks before unsaved cuts are lost.
    void openAnotherSource(const QString &dropped);
    // Closing with unsaved cuts: asks Save, Discard or Cancel. True when the window must stay open
    // (cancelled, or the save did not happen).
    bool keepsUnsavedCuts();
    QString askForSource();
    void openRecentFile(QListWidgetItem *item);
    void showRecentFiles();
    // The "Finished!" box with what was written; it may open the output's folder.
    void reportSuccess();
    void sizeToShownPage();
    void analysisFinished(const StageResult &result);
    void startCutView();
    void viewerFinished(ViewerEnd end);
    void startJob();
    void jobProgressed(double fraction, const QString &stage);
    void jobFinished();
    bool keepIntermediate() const;

    std::unique_ptr<Ui::ClipwrightClass> m_ui;
    AppSettings m_settings;
    MessageSink *m_sink;
    SourceAnalysis *m_analysis;
    AVSViewer *m_viewer = nullptr;
    std::unique_ptr<CutJob> m_job;
    // Where the viewer's script and a VFR source's time codes go: never beside the source.
    std::unique_ptr<QTemporaryDir> m_workFolder;
    std::optional<SourceInfo> m_source;

    QString m_inputFile;
    QString m_outputFile;
    QString m_tempFolder;
    FrameRanges m_cuts;
    QString m_scanOrder = QStringLiteral("auto");
    int m_guiDisableCount = 0;
    bool m_closeAfterJob = false;
    QElapsedTimer m_jobClock;
};
