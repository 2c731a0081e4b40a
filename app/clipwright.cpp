/*
 * Main window of Clipwright, a stacked widget of start, viewer, output and running pages. A source
 * chosen by button, drop or the recent list goes to setInput, which makes a temporary work folder
 * and starts SourceAnalysis; analysisFinished checks the format, and startCutView opens an
 * AVSViewer on a script in that folder. A committed cut list leads to the output page, and the
 * next button starts a CutJob on the running page. jobFinished reports the result, then either
 * resets or returns; resetJob clears all state for the source. Messages from the sink, the viewer
 * and the job all pass through addInfo.
 */
#include "app/clipwright.h"

#include "common/helpers.h"
#include "common/message_boxes.h"
#include "common/message_sink.h"
#include "cutting/cut_plan.h"
#include "cutting/viewer_script.h"
#include "gui/message_box_dialogs.h"
#include "job/cut_job.h"
#include "job/source_analysis.h"
#include "ui_clipwright.h"
#include "verify/verify_report.h"
#include "viewer/avs_viewer.h"
#include "viewer/viewer_resources.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <cstdio>

Clipwright::Clipwright(QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ClipwrightClass>()), m_sink(new MessageSink(this)),
      m_analysis(new SourceAnalysis(*m_sink, this))
{
    initViewerResources();
    installMessageBoxDialogs();
    setObjectName(QStringLiteral("Clipwright-Main"));

    // setupUi creates every m_ui widget, so it must run before any of them is touched.
    m_ui->setupUi(this);
    // Room for a path and a job's log lines; a long path wraps rather than being cut off.
    for (QWidget *page : {m_ui->outputPage, m_ui->runningPage})
        page->setMinimumWidth(560);
    m_ui->outputLabel->setWordWrap(true);
    m_ui->tempFolderLabel->setWordWrap(true);
    // Run after the page widths are set, so the saved form size already includes them.
    sizeToShownPage();
    m_ui->openSourcePushButton->acceptDrops(true);
    m_ui->openSourcePushButton->setToolTip(tr("Open a Matroska file with H.264 video, or drop one here"));
    m_ui->outputPushButton->setToolTip(tr("Choose the file to write"));
    m_ui->tempPushButton->setToolTip(
        tr("Choose where the job makes its own folder for intermediate files (default: the system's "
           "temporary folder)"));
    m_ui->keepIntermediateCheckBox->setToolTip(tr("Keep the job's folder with its intermediate files"));
    m_ui->dropUncuttableCheckBox->setToolTip(
        tr("Cut a source with tracks the job cannot carry (a second video track, subtitles of a kind it "
           "cannot cut) without them; the report names them. Unchecked, such a source is refused."));
    m_ui->nextPushButton->setToolTip(tr("Start cutting"));

    // A file dropped on the button goes the same way as one picked in the dialog.
    connect(m_ui->openSourcePushButton, &DropPushButton::droppedInput, this, &Clipwright::setInput);
    // Queued: opening replaces the list that sent the signal.
    connect(m_ui->recentFilesListWidget, &QListWidget::itemActivated, this, &Clipwright::openRecentFile,
            Qt::QueuedConnection);
    connect(m_ui->backPushButton, &QPushButton::clicked, this, &Clipwright::showCutView);
    connect(m_sink, &MessageSink::posted, this, [this](const Message &message) { addInfo(message.text); });
    // The analysis reports each of its steps on the info label while it runs.
    connect(m_analysis, &SourceAnalysis::step, m_ui->infoLabel, &QLabel::setText);
    connect(m_analysis, &SourceAnalysis::finished, this, &Clipwright::analysisFinished);
    // Cancel only asks the job to stop; jobFinished handles what follows once the job has ended.
    connect(m_ui->cancelPushButton, &QPushButton::clicked, this, [this] {
        if (m_job)
            m_job->abort();
    });
    showRecentFiles();
}

Clipwright::~Clipwright() = default;

// Only the shown page counts for the window's size, so the hidden cut view does not keep the
// output page as wide as itself; leaving the cut view shrinks the window back to its form size.
void Clipwright::sizeToShownPage()
{
    QStackedWidget *pages = m_ui->mainStackedWidget;
    QVector<QSizePolicy> policies;
    for (int i = 0; i < pages->count(); ++i)
        policies << pages->widget(i)->sizePolicy();
    const QSize formSize = size();
    // The lambda holds copies of the pages' own size policies and of the form size, as they were
    // at construction. The mutable shown remembers the page left last, so the window shrinks only
    // on leaving the viewer. Example: going from the viewer to the output page resizes the window
    // to the form size, grown to the minimum size hint where that is larger.
    auto fit = [this, pages, policies, formSize, shown = int(pages->currentIndex())](int index) mutable {
        for (int i = 0; i < pages->count(); ++i) {
            // Hidden pages get Ignored policies, so their size hints do not count.
            pages->widget(i)->setSizePolicy(
                i == index ? policies.at(i) : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
        }
        pages->updateGeometry();
        layout()->activate();
        if (shown == ViewerPage && index != ViewerPage)
            resize(formSize.expandedTo(minimumSizeHint()));
        shown = index;
    };
    // Applied once to the current page before the connection, so the first layout already fits it.
    fit(pages->currentIndex());
    connect(pages, &QStackedWidget::currentChanged, this, fit);
}

void Clipwright::on_openSourcePushButton_clicked()
{
    const QString input = askForSource();
    // A cancelled dialog changes nothing.
    if (input.isEmpty())
        return;
    setInput(input);
}

QString Clipwright::askForSource()
{
    const QString remembered = m_settings.sourceFolder();
    // Starts in the folder of the last chosen source, or in the home folder when there is none.
    return QFileDialog::getOpenFileName(this, tr("Select mkv input file"),
                                        remembered.isEmpty() ? QDir::homePath() : remembered,
                                        tr("Input (*.mkv)"));
}

void Clipwright::openAnotherSource(const QString &dropped)
{
    // Without a dropped path the open dialog is shown instead; a cancelled dialog returns at the
    // next line.
    const QString source = dropped.isEmpty() ? askForSource() : dropped;
    if (source.isEmpty())
        return;
    // The user is asked only when the viewer holds unsaved cuts, because setInput deletes the
    // viewer.
    if (m_viewer && m_viewer->hasUnsavedCuts() &&
        MessageBoxes::question(this, tr("Open another source?"),
                               tr("The cut list has changes that are not saved. Open %1 and lose them?")
                                   .arg(QDir::toNativeSeparators(source))) != MessageBoxes::Answer::Yes)
        return;
    setInput(source);
}

void Clipwright::openRecentFile(QListWidgetItem *item)
{
    // The full path comes from the UserRole data that showRecentFiles stores; the visible text is
    // only the file name.
    if (item)
        setInput(item->data(Qt::UserRole).toString());
}

void Clipwright::showRecentFiles()
{
    QListWidget *list = m_ui->recentFilesListWidget;
    list->clear();
    const QStringList files = m_settings.recentFiles();
    for (const QString &file : files) {
        auto *item = new QListWidgetItem(QFileInfo(file).fileName(), list);
        item->setData(Qt::UserRole, file);
        item->setToolTip(QDir::toNativeSeparators(file));
    }
    // The list and its label are hidden together when no recent file is left.
    list->setVisible(!files.isEmpty());
    m_ui->recentFilesLabel->setVisible(!files.isEmpty());
}

void Clipwright::setInput(QString input)
{
    // The previous source, viewer and job are cleared first, even when the new input is then
    // refused.
    resetJob();
    // Checked by name ending only; the content is judged by the analysis.
    if (input.isEmpty() || !input.endsWith(QLatin1String(".mkv"), Qt::CaseInsensitive)) {
        MessageBoxes::critical(this, tr("Error"), tr("Input needs to be a .mkv file!"));
        return;
    }
    m_inputFile = QFileInfo(input).absoluteFilePath();
    m_settings.setSourceFolder(QFileInfo(m_inputFile).absolutePath());
    // Each source gets its own work folder; the XXXXXX is replaced with a unique part, and the
    // folder is removed when m_workFolder is reset.
    m_workFolder = std::make_unique<QTemporaryDir>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("clipwright-view-XXXXXX")));
    if (!m_workFolder->isValid()) {
        MessageBoxes::critical(
            this, tr("Error"),
            tr("Couldn't create a folder in %1: %2").arg(QDir::tempPath(), m_workFolder->errorString()));
        resetJob();
        return;
    }
    // Paired with the enableGui(true) at the start of analysisFinished.
    enableGui(false);
    m_analysis->start(m_inputFile, m_workFolder->path());
}

void Clipwright::resetWith(const QString &line)
{
    addInfo(line);
    resetJob();
}

void Clipwright::analysisFinished(const StageResult &result)
{
    enableGui(true);
    // Only Failed gets an error box; any other unsuccessful status resets without one.
    if (!result.succeeded()) {
        if (result.status == StageResult::Status::Failed)
            MessageBoxes::critical(this, tr("Error"), result.reason);
        resetJob();
        return;
    }
    // Refused formats get their reason before the viewer tries to serve their frames.
    const QString refusal = SourceAnalysis::formatRefusal(m_analysis->info());
    if (!refusal.isEmpty()) {
        MessageBoxes::critical(this, tr("Error"), refusal);
        resetJob();
        return;
    }
    m_source = m_analysis->info();
    // Recorded only after the source passes analysis and the format check, so refused files never
    // enter the recent list.
    m_settings.addRecentFile(m_inputFile);
    startCutView();
}

void Clipwright::startCutView()
{
    // The script is written into the work folder; an empty path means it could not be written.
    const QString script = ::createViewerScript(m_inputFile, m_workFolder->path());
    if (script.isEmpty()) {
        MessageBoxes::critical(this, tr("Error"),
                               tr("Couldn't write the viewer script for %1.").arg(m_inputFile));
        resetJob();
        return;
    }
    // A viewer from an earlier source is deleted before the new one replaces it.
    delete m_viewer;
    m_viewer = new AVSViewer(this, script, m_source->aspectRatio, true, m_source->keyFrames);
    m_viewer->setObjectName(QStringLiteral("AVSViewer"));
    connect(m_viewer, &AVSViewer::finished, this, &Clipwright::viewerFinished);
    // Each cuts signal replaces the whole kept list; startJob passes on the latest one.
    connect(m_viewer, &AVSViewer::cuts, this, [this](const FrameRanges &cuts) { m_cuts = cuts; });
    connect(m_viewer, &AVSViewer::sendInfos, this, &Clipwright::addInfo);
    // Queued: opening deletes the viewer that asks.
    connect(m_viewer, &AVSViewer::openRequested, this, &Clipwright::openAnotherSource, Qt::QueuedConnection);
    // The job tells the chosen scan order when it starts.
    connect(m_viewer, &AVSViewer::setInterlacedMode, this,
            [this](const QString &mode) { m_scanOrder = mode; });
    m_ui->avsViewerVerticalLayout->insertWidget(0, m_viewer);
    showCutView();
    m_viewer->init(0);
}

void Clipwright::showCutView()
{
    // Without a viewer there is nothing to return to, for example when the back button is used
    // after a reset.
    if (!m_viewer)
        return;
    m_ui->mainStackedWidget->setCurrentIndex(ViewerPage);
    // The start page is small; the cut view needs room for its controls and the frame.
    QSize wanted = sizeHint().expandedTo(size());
    if (const QScreen *shown = screen())
        wanted = wanted.boundedTo(shown->availableGeometry().size());
    resize(wanted);
    m_ui->infoLabel->setText(tr("- Cut View -"));
}

void Clipwright::showOutputPage()
{
    m_ui->infoLabel->setText(tr("Set output base file and temp folder,.."));
    m_ui->mainStackedWidget->setCurrentIndex(OutputPage);
}

void Clipwright::viewerFinished(ViewerEnd end)
{
    // Any end other than a commit is treated as a crash and resets everything.
    if (end != ViewerEnd::Committed) {
        resetWith(tr("Resetting since avs viewer crashed,.."));
        return;
    }
    if (m_cuts.isEmpty()) {
        resetWith(tr("Resetting since cut-list is empty,.."));
        return;
    }
    m_ui->infoLabel->setText(tr("Cut-View finished,.."));
    // An output already chosen is kept, for example after a failed job has sent the user back to
    // the cut view. Example: with no remembered folder, /videos/movie.mkv suggests
    // /videos/movie_cut.mkv.
    if (m_outputFile.isEmpty()) {
        // A name that tells what it is, in the folder of the last job's output or beside the
        // source; the user may choose another.
        const QFileInfo source(m_inputFile);
        const QString remembered = m_settings.outputFolder();
        const QDir folder = remembered.isEmpty() ? source.dir() : QDir(remembered);
        setOutputFile(folder.filePath(source.completeBaseName() + QLatin1String("_cut.mkv")));
    }
    showOutputPage();
}

void Clipwright::on_outputPushButton_clicked()
{
    // The dialog opens in the folder of the chosen output, or of the source when none is chosen.
    const QString startFolder = m_outputFile.isEmpty() ? folderOf(m_inputFile) : folderOf(m_outputFile);
    const QString output = QFileDialog::getSaveFileName(this, tr("Select mkv output base file"), startFolder,
                                                        tr("Output (*.mkv)"));
    if (output.isEmpty())
        return;
    setOutputFile(output);
}

void Clipwright::setOutputFile(QString output)
{
    // The output is a Matroska file whatever its name says; a name without the ending gets it.
    if (!output.isEmpty() && !output.endsWith(QLatin1String(".mkv"), Qt::CaseInsensitive))
        output += QLatin1String(".mkv");
    // Example: "clip" is stored as "clip.mkv"; an empty name stays empty, so the next button still
    // refuses it.
    m_outputFile = output;
    m_ui->outputLabel->setText(m_outputFile);
}

void Clipwright::on_tempPushButton_clicked()
{
    // The order is this session's choice, then the saved folder, then the system temporary folder.
    QString startFolder = m_tempFolder.isEmpty() ? m_settings.tempFolder() : m_tempFolder;
    if (startFolder.isEmpty())
        startFolder = QDir::tempPath();
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select temp folder"), startFolder,
                                                             QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    setTempFolder(folder);
}

void Clipwright::setTempFolder(QString folder)
{
    m_tempFolder = folder;
    m_ui->tempFolderLabel->setText(m_tempFolder);
    addInfo(tr("New temp folder: ") + m_tempFolder);
}

void Clipwright::on_nextPushButton_clicked()
{
    if (m_outputFile.isEmpty()) {
        MessageBoxes::information(this, tr("Notice"), tr("You need to specify the output file!"));
        return;
    }
    // The symlink check also refuses a dangling link, which exists() reports as absent because it
    // follows the link.
    if (QFileInfo::exists(m_outputFile) || QFileInfo(m_outputFile).isSymLink()) {
        MessageBoxes::information(this, tr("Notice"),
                                  tr("%1 exists already; choose another output file.").arg(m_outputFile));
        return;
    }
    startJob();
}

void Clipwright::startJob()
{
    CutJobSettings settings;
    settings.source = m_inputFile;
    settings.cuts = m_cuts;
    settings.output = m_outputFile;
    settings.tempFolder = m_tempFolder;
    settings.keepIntermediate = keepIntermediate();
    settings.dropUncuttable = m_ui->dropUncuttableCheckBox->isChecked();
    settings.scanOrder = m_scanOrder;
    settings.analysed = m_source;
    // The output folder is saved when the job starts, whatever its outcome; the temp folder is
    // saved only when one was chosen.
    m_settings.setOutputFolder(QFileInfo(m_outputFile).absolutePath());
    if (!m_tempFolder.isEmpty())
        m_settings.setTempFolder(m_tempFolder);

    m_job = std::make_unique<CutJob>(settings);
    connect(m_job.get(), &CutJob::message, this, [this](const Message &message) { addInfo(message.text); });
    connect(m_job.get(), &CutJob::progressChanged, this, &Clipwright::jobProgressed);
    // Queued, so jobFinished, which releases m_job, runs after the job has returned from emitting
    // the signal.
    connect(m_job.get(), &CutJob::finished, this, &Clipwright::jobFinished, Qt::QueuedConnection);
    m_ui->jobProgressBar->setValue(0);
    m_ui->stageLabel->setText(tr("Starting the job,..."));
    m_ui->cancelPushButton->setEnabled(true);
    m_ui->mainStackedWidget->setCurrentIndex(RunningPage);
    // The clock starts just before the job, as the basis for the time-left estimate.
    m_jobClock.start();
    m_job->start();
}

void Clipwright::jobProgressed(double fraction, const QString &stage)
{
    // The fraction is shown in thousandths.
    m_ui->jobProgressBar->setValue(static_cast<int>(fraction * 1000.0));
    // Time left from the pace so far; the job's progress is weighted by the work of its stages.
    QString left;
    const qint64 elapsed = m_jobClock.isValid() ? m_jobClock.elapsed() : 0;
    // The estimate waits for at least 2% and more than 2 s, so early guesses and a zero fraction
    // are not divided by. Example: 30000 ms at 0.25 gives 30000 × 0.75 / 0.25 / 1000 = 90, plus 1,
    // so "about 1 min 31 s left".
    if (fraction >= 0.02 && fraction < 1.0 && elapsed > 2000) {
        const qint64 seconds = qint64(elapsed * (1.0 - fraction) / fraction / 1000.0) + 1;
        left = tr(", about %1 left")
                   .arg(seconds >= 60 ? tr("%1 min %2 s").arg(seconds / 60).arg(seconds % 60)
                                      : tr("%1 s").arg(seconds));
    }
    m_ui->stageLabel->setText(tr("Stage: %1%2").arg(stage, left));
    m_ui->infoLabel->setText(tr("%1: %2%").arg(stage).arg(static_cast<int>(fraction * 100.0)));
}

void Clipwright::jobFinished()
{
    // The guard covers a job that resetJob has already released: its finished signal still reaches
    // this slot, but m_job is empty by then.
    if (!m_job)
        return;
    const CutJob::Status status = m_job->status();
    m_ui->cancelPushButton->setEnabled(false);
    // Success with or without warnings is reported and then clears everything, returning to the
    // start page.
    if (status == CutJob::Status::DoneOk || status == CutJob::Status::DoneWithWarnings) {
        reportSuccess();
        resetJob();
    } else {
        // The source, its cut list and the output choices stay: a failed job goes back to the cut
        // view to change the cuts, a cancelled one to the output page it was started from.
        if (status == CutJob::Status::Failed)
            MessageBoxes::critical(this, tr("Error"), m_job->reason());
        m_job.reset();
        if (status == CutJob::Status::Failed)
            showCutView();
        else
            showOutputPage();
    }
    // Set by closeEvent when the user chose to cancel; close() now finds no running job.
    if (m_closeAfterJob)
        close();
}

void Clipwright::reportSuccess()
{
    const QFileInfo written(m_outputFile);
    QString text = tr("%1 was written (%2 frames, %3 MB).")
                       .arg(QDir::toNativeSeparators(m_outputFile))
                       .arg(m_job->plan().keptFrames)
                       .arg(QString::number(written.size() / 1048576.0, 'f', 1));
    // Some jobs have no verify report; then only the first line is shown.
    if (const VerifyReport *report = m_job->report())
        text += QLatin1Char('\n') + report->summary();
    if (MessageBoxes::result(this, tr("Finished!"), text) == MessageBoxes::Answer::OpenFolder)
        QDesktopServices::openUrl(QUrl::fromLocalFile(written.absolutePath()));
}

void Clipwright::closeEvent(QCloseEvent *event)
{
    // Without a running job, only unsaved cuts can keep the window open.
    if (!m_job || !m_job->isRunning()) {
        if (keepsUnsavedCuts())
            event->ignore();
        else
            event->accept();
        return;
    }
    event->ignore();
    // A cancel that is already under way is not asked about again; the window closes from
    // jobFinished.
    if (m_closeAfterJob)
        return;
    if (MessageBoxes::question(this, tr("Cancel the job?"),
                               tr("A job is running. Cancel it and close Clipwright?")) !=
        MessageBoxes::Answer::Yes)
        return;
    m_closeAfterJob = true;
    m_job->abort();
}

bool Clipwright::keepsUnsavedCuts()
{
    // Returns true when the window must stay open.
    if (!m_viewer || !m_viewer->hasUnsavedCuts())
        return false;
    switch (MessageBoxes::unsavedChanges(this, tr("Save the cut list?"),
                                         tr("The cut list of %1 has changes that are not saved. Save them "
                                            "before Clipwright closes?")
                                             .arg(QDir::toNativeSeparators(m_inputFile)))) {
    case MessageBoxes::Answer::Discard:
        return false;
    case MessageBoxes::Answer::Save:
        // A failed save keeps the window open, so the cuts are not lost.
        return !m_viewer->saveCuts();
    default:
        // Any other answer, such as cancel, keeps the window open.
        return true;
    }
}

void Clipwright::enableGui(bool enable)
{
    // Nests: every disable needs its own enable.
    m_guiDisableCount += enable ? 1 : -1;
    // Example: two disables bring the count to -2, and one enable leaves it at -1, so the window
    // stays disabled.
    setEnabled(m_guiDisableCount == 0);
}

void Clipwright::addInfo(QString infos)
{
    // Appended as plain text: a "<" in a path or in tool output must not turn the line into markup.
    QTextDocument *document = m_ui->infoTextBrowser->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // A new block only between lines, so the log never starts with an empty line.
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(infos);
    QScrollBar *scrollBar = m_ui->infoTextBrowser->verticalScrollBar();
    // Kept scrolled to the newest line.
    scrollBar->setValue(scrollBar->maximum());

    // Each line also goes to standard output in the local 8-bit encoding, flushed at once so it
    // appears while the job runs.
    const QByteArray line = infos.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

bool Clipwright::keepIntermediate() const
{
    return m_ui->keepIntermediateCheckBox->isChecked();
}

void Clipwright::resetJob()
{
    // abort may end the job later rather than at once, hence the second check.
    if (m_job && m_job->isRunning())
        m_job->abort();
    // A job still ending is released once it has ended.
    if (m_job && m_job->isRunning()) {
        // Ownership moves to the job itself, which deletes itself once its finished signal has
        // been emitted.
        CutJob *ending = m_job.release();
        connect(ending, &CutJob::finished, ending, &QObject::deleteLater);
    }
    m_job.reset();
    // Any unsaved cuts go with the viewer; openAnotherSource and closeEvent ask before it comes to
    // this.
    delete m_viewer;
    m_viewer = nullptr;
    m_source.reset();
    // Removes the work folder together with the viewer script.
    m_workFolder.reset();
    m_inputFile.clear();
    m_outputFile.clear();
    m_tempFolder.clear();
    m_cuts.clear();
    // The scan order goes back to "auto" until the viewer reports another one.
    m_scanOrder = QStringLiteral("auto");
    m_guiDisableCount = 0;
    setEnabled(true);

    m_ui->mainStackedWidget->setCurrentIndex(StartPage);
    m_ui->infoLabel->clear();
    m_ui->outputLabel->clear();
    m_ui->tempFolderLabel->setText(tr("system temporary folder"));
    showRecentFiles();
}
