#include "app/clipwright.h"

#include "analysers/h264_parser.h"
#include "analysers/media_info_analyser.h"
#include "analysers/mkv_info_source_analyser.h"
#include "common/helpers.h"
#include "common/message_boxes.h"
#include "gui/message_box_dialogs.h"
#include "cutting/viewer_script.h"
#include "runners/mkv_merger.h"
#include "runners/mkv_split_caller.h"
#include "runners/mkv_subtitle_extractor.h"
#include "runners/mkv_time_extractor.h"
#include "runners/mkv_video_extractor.h"
#include "runners/x264_caller.h"
#include "subtitles/subtitle_cutter.h"
#include "ui_clipwright.h"
#include "viewer/avs_viewer.h"
#include "viewer/viewer_resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>

Clipwright::Clipwright(QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ClipwrightClass>()), m_planner(QStringList(), 0, 0.0)
{
    initViewerResources();
    installMessageBoxDialogs();
    registerSubtitleTrackMetaType();

    setObjectName(QStringLiteral("Clipwright-Main"));
    connectRunners();
    m_viewer = nullptr;

    m_ui->setupUi(this);
    sizeToShownPage();
    connect(m_ui->openSourcePushButton, &DropPushButton::droppedInput, this, &Clipwright::setInput);
    m_ui->openSourcePushButton->acceptDrops(true);

}

// Only the shown page counts for the window's size, so the hidden cut view does not keep the
// output page as wide as itself; leaving the cut view shrinks the window back to its form size.
void Clipwright::sizeToShownPage()
{
    QStackedWidget *pages = m_ui->mainStackedWidget;
    QVector<QSizePolicy> policies;
    for (int i = 0; i < pages->count(); ++i)
        policies << pages->widget(i)->sizePolicy();
    const QSize formSize = size();
    auto fit = [this, pages, policies, formSize, shown = int(pages->currentIndex())](int index) mutable {
        for (int i = 0; i < pages->count(); ++i) {
            pages->widget(i)->setSizePolicy(
                i == index ? policies.at(i) : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
        }
        pages->updateGeometry();
        layout()->activate();
        if (shown == ViewerPage && index != ViewerPage)
            resize(formSize.expandedTo(minimumSizeHint()));
        shown = index;
    };
    fit(pages->currentIndex());
    connect(pages, &QStackedWidget::currentChanged, this, fit);
}

// Creates every runner with the window as parent and connects it right away.
void Clipwright::connectRunners()
{
    m_mkvInfoAnalyser = new MkvInfoSourceAnalyser(this);
    m_mkvInfoAnalyser->setObjectName(QStringLiteral("MkvInfoSourceAnalyser"));
    connectChecked(m_mkvInfoAnalyser, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_mkvInfoAnalyser, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_mkvInfoAnalyser, SIGNAL(keyFrameInfos(QStringList)), this,
                   SLOT(setKeyFrames(QStringList)));
    connectChecked(m_mkvInfoAnalyser, SIGNAL(videoTrackID(int)), this, SLOT(setVideoTrackID(int)));
    connectChecked(m_mkvInfoAnalyser, SIGNAL(finished()), this, SLOT(mkvAnalysefinished()));
    connectChecked(m_mkvInfoAnalyser, SIGNAL(progress(int)), this, SLOT(mkvAnalyseProgress(int)));
    connectChecked(m_mkvInfoAnalyser, SIGNAL(frameCount(int)), this, SLOT(setFrameCount(int)));
    connectChecked(m_mkvInfoAnalyser, SIGNAL(fps(double)), this, SLOT(setFPS(double)));
    connectChecked(m_mkvInfoAnalyser, SIGNAL(subtitleTrack(SubtitleTrack)), this,
                   SLOT(subtitleTrack(SubtitleTrack)));

    m_mediaInfoAnalyser = new MediaInfoAnalyser(this);
    m_mediaInfoAnalyser->setObjectName(QStringLiteral("MediaInfoAnalyser"));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(finished(int)), this, SLOT(mediaInfoFinished(int)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(avcProfileLevel(QString)), this,
                   SLOT(setAvcProfileLevel(QString)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(x264Settings(QString)), this, SLOT(setX264Settings(QString)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(aspectRatio(double)), this, SLOT(setAspectRatio(double)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(refframes(int)), this, SLOT(setAvcRefFrames(int)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(cabac(bool)), this, SLOT(setAvcCabac(bool)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(frameRateMode(bool)), this, SLOT(setFrameRateMode(bool)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(interlaced(QString)), this, SLOT(setInterlaced(QString)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(audioFormat(QString)), this, SLOT(setAudioFormat(QString)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(minKeyInt(QString)), this, SLOT(setMinKeyInt(QString)));
    connectChecked(m_mediaInfoAnalyser, SIGNAL(maxKeyInt(QString)), this, SLOT(setMaxKeyInt(QString)));

    m_videoSplitter = new MkvSplitCaller(this);
    m_videoSplitter->setObjectName(QStringLiteral("VideoSplitter"));
    connectChecked(m_videoSplitter, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_videoSplitter, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_videoSplitter, SIGNAL(finished(int)), this, SLOT(mkvSplitFinished(int)));
    connectChecked(m_videoSplitter, SIGNAL(progress(int)), this, SLOT(mkvsplitProgress(int)));
    connectChecked(m_videoSplitter, SIGNAL(splitFiles(QStringList)), this, SLOT(setSplitFiles(QStringList)));

    m_audioSplitter = new MkvSplitCaller(this);
    m_audioSplitter->setObjectName(QStringLiteral("AudioSplitter"));
    connectChecked(m_audioSplitter, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_audioSplitter, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_audioSplitter, SIGNAL(finished(int)), this, SLOT(mkvAudioCutFinished(int)));
    connectChecked(m_audioSplitter, SIGNAL(progress(int)), this, SLOT(mkvsplitProgress(int)));
    connectChecked(m_audioSplitter, SIGNAL(splitFiles(QStringList)), this,
                   SLOT(setAudioSplitFiles(QStringList)));

    m_merger = new MkvMerger(this);
    m_merger->setObjectName(QStringLiteral("MkvMerger"));
    connectChecked(m_merger, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_merger, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_merger, SIGNAL(finished(int)), this, SLOT(mkvMergerFinished(int)));
    connectChecked(m_merger, SIGNAL(progress(int)), this, SLOT(mkvMergerProgress(int)));

    m_x264Caller = new X264Caller(this);
    m_x264Caller->setObjectName(QStringLiteral("X264Caller"));
    connectChecked(m_x264Caller, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_x264Caller, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_x264Caller, SIGNAL(finished(int)), this, SLOT(x264Finished(int)));
    connectChecked(m_x264Caller, SIGNAL(progress(int)), this, SLOT(x264Progress(int)));

    m_videoExtractor = new MkvVideoExtractor(this);
    m_videoExtractor->setObjectName(QStringLiteral("MkvVideoExtractor"));
    connectChecked(m_videoExtractor, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_videoExtractor, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_videoExtractor, SIGNAL(finished(int)), this, SLOT(mkvExtractorFinished(int)));
    connectChecked(m_videoExtractor, SIGNAL(progress(int)), this, SLOT(mkvExtractorProgress(int)));

    m_timeExtractor = new MkvTimeExtractor(this);
    m_timeExtractor->setObjectName(QStringLiteral("MkvTimeExtractor"));
    connectChecked(m_timeExtractor, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_timeExtractor, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_timeExtractor, SIGNAL(timecodes(QString)), this, SLOT(setTimecodes(QString)));
    connectChecked(m_timeExtractor, SIGNAL(finished(int)), this, SLOT(finishedTimeCodeExtraction(int)));
    connectChecked(m_timeExtractor, SIGNAL(progress(int)), this, SLOT(mkvExtractorProgress(int)));

    m_h264Parser = new H264Parser(this);
    m_h264Parser->setObjectName(QStringLiteral("H264Parser"));
    connectChecked(m_h264Parser, SIGNAL(sendInfo(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_h264Parser, SIGNAL(finished()), this, SLOT(h264ParseFinished()));
    connectChecked(m_h264Parser, SIGNAL(refframes(int)), this, SLOT(setAvcRefFrames(int)));
    connectChecked(m_h264Parser, SIGNAL(weightedP(int)), this, SLOT(setWeightedP(int)));
    connectChecked(m_h264Parser, SIGNAL(weightedB(int)), this, SLOT(setWeightedB(int)));
    connectChecked(m_h264Parser, SIGNAL(bframes(int)), this, SLOT(setBFrames(int)));
    connectChecked(m_h264Parser, SIGNAL(qpMin(int)), this, SLOT(setQPmin(int)));
    connectChecked(m_h264Parser, SIGNAL(chromaOffset(int)), this, SLOT(setChromaOffset(int)));

    m_subtitleExtractor = new MkvSubtitleExtractor(this);
    connectChecked(m_subtitleExtractor, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_subtitleExtractor, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_subtitleExtractor, SIGNAL(finished(int)), this, SLOT(mkvSubtitleExtractorFinished(int)));
    connectChecked(m_subtitleExtractor, SIGNAL(progress(int)), this, SLOT(mkvExtractorProgress(int)));

    m_subtitleCutter = new SubtitleCutter(this);
    m_subtitleCutter->setObjectName(QStringLiteral("SubtitleCutter"));
    connectChecked(m_subtitleCutter, SIGNAL(enableGui(bool)), this, SLOT(enableGui(bool)));
    connectChecked(m_subtitleCutter, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_subtitleCutter, SIGNAL(finished(int)), this, SLOT(mkvSubtitleCutterFinished(int)));
    connectChecked(m_subtitleCutter, SIGNAL(progress(int)), this, SLOT(mkvExtractorProgress(int)));
}

Clipwright::~Clipwright()
{
    // Deletes the generated scripts unless they are to be kept; Qt ends the runners afterwards.
    resetJob();
}

void Clipwright::on_openSourcePushButton_clicked()
{
    const QString input = QFileDialog::getOpenFileName(
        this, tr("Select mkv input file"), QCoreApplication::applicationDirPath(), tr("Input (*.mkv)"));
    // A cancelled dialog gives an empty name, which setInput refuses with its message.
    setInput(input);
}

void Clipwright::setInput(QString input)
{
    resetJob();
    if (input.isEmpty() || !input.endsWith(QLatin1String(".mkv"))) {
        MessageBoxes::critical(this, tr("Error"), tr("Input needs to be a .mkv file!"));
        resetJob();
        return;
    }
    m_inputFile = QDir::toNativeSeparators(input);
    m_mkvInfoAnalyser->analyse(m_inputFile);
}

void Clipwright::resetWith(const QString &line)
{
    addInfo(line);
    resetJob();
}

void Clipwright::mkvAnalysefinished()
{
    m_ui->infoLabel->setText(tr("MkvInfoAnalyser finished,.."));
    if (m_keyFrames.isEmpty()) {
        MessageBoxes::critical(this, tr("Error"), tr("No keyframes found in %1!").arg(m_inputFile));
        resetJob();
        return;
    }
    if (!createViewerScript()) {
        resetJob();
        return;
    }
    m_ui->infoLabel->setText(tr("Analyzing input file with MediInfo,.."));
    m_mediaInfoAnalyser->analyse(m_inputFile);
}

bool Clipwright::createViewerScript()
{
    m_viewerScript = ::createViewerScript(m_inputFile, m_tempFolder);
    return !m_viewerScript.isEmpty();
}

void Clipwright::mediaInfoFinished(int exitstate)
{
    m_ui->infoLabel->setText(tr("MediaInfo analysis finished,.."));
    if (exitstate < 0) {
        resetWith(tr("Resetting since mediaingo analyzer crashed,.."));
        return;
    }
    if (m_vfr) {
        m_ui->infoLabel->setText(tr("extracting time codes with mkvextract,.."));
        m_timeExtractor->extract(m_inputFile, QString::number(m_videoTrackId), m_tempFolder);
        return;
    }
    startCutView();
}

void Clipwright::finishedTimeCodeExtraction(int exitstate)
{
    if (exitstate < 0) {
        resetWith(tr("Resetting since time code extraction crashed,.."));
        return;
    }
    startCutView();
}

void Clipwright::startCutView()
{
    delete m_viewer;
    m_viewer = nullptr;
    QStringList keyFrames;
    for (const QString &entry : qAsConst(m_keyFrames))
        keyFrames << entry.left(entry.indexOf(QLatin1Char(',')));
    m_viewer = new AVSViewer(this, m_viewerScript, m_aspectRatio, true, keyFrames);
    m_viewer->setObjectName(QStringLiteral("AVSViewer"));
    connectChecked(m_viewer, SIGNAL(finished(int)), this, SLOT(avsViewerFinished(int)));
    connectChecked(m_viewer, SIGNAL(cuts(QStringList)), this, SLOT(setCutList(QStringList)));
    connectChecked(m_viewer, SIGNAL(sendInfos(QString)), this, SLOT(addInfo(QString)));
    connectChecked(m_viewer, SIGNAL(setInterlacedMode(QString)), this, SLOT(setInterlacedMode(QString)));
    m_ui->avsViewerVerticalLayout->insertWidget(0, m_viewer);
    m_ui->mainStackedWidget->setCurrentIndex(ViewerPage);
    // The start page is small; the cut view needs room for its controls and the frame.
    QSize wanted = sizeHint().expandedTo(size());
    if (const QScreen *shown = screen())
        wanted = wanted.boundedTo(shown->availableGeometry().size());
    resize(wanted);
    m_ui->infoLabel->setText(tr("- Cut View -"));
    m_viewer->init(0);
}

void Clipwright::avsViewerFinished(int state)
{
    if (state < 0) {
        resetWith(tr("Resetting since avs viewer crashed,.."));
        return;
    }
    if (m_cutList.isEmpty()) {
        resetWith(tr("Resetting since cut-list is empty,.."));
        return;
    }
    m_ui->infoLabel->setText(tr("Cut-View finished,.."));
    collectCutList();
    if (!m_timecodeFile.isEmpty())
        rewriteTimecodes();
    buildTrimsAndVideoParts();
    m_ui->infoLabel->setText(tr("Set output base file and temp folder,.."));
    m_ui->mainStackedWidget->setCurrentIndex(OutputPage);
}

void Clipwright::rewriteTimecodes()
{
    const QStringList pieces = readTextFile(m_timecodeFile, QStringLiteral("auto")).split(QLatin1Char('\n'));
    for (const QString &piece : pieces)
        addInfo(QLatin1String("Looking at: ") + piece);
    QFile::remove(m_timecodeFile);
    if (saveTextFile(pieces.join(QLatin1String("\r\n")), m_timecodeFile) == 0)
        addInfo(tr("Successfully cut and saved timecodes, to: %1").arg(m_timecodeFile));
}

void Clipwright::on_outputPushButton_clicked()
{
    QString startFolder = QCoreApplication::applicationDirPath();
    if (!m_outputFile.isEmpty())
        startFolder = folderOf(m_outputFile);
    else if (!m_tempFolder.isEmpty())
        startFolder = m_tempFolder;
    const QString output = QFileDialog::getSaveFileName(this, tr("Select mkv output base file"), startFolder,
                                                        tr("Output (*.mkv)"));
    if (output.isEmpty())
        return;
    setOutputFile(output);
}

void Clipwright::setOutputFile(QString output)
{
    m_outputFile = QDir::toNativeSeparators(output);
    m_ui->outputLabel->setText(m_outputFile);
}

void Clipwright::on_tempPushButton_clicked()
{
    QString startFolder = QCoreApplication::applicationDirPath();
    if (!m_tempFolder.isEmpty())
        startFolder = m_tempFolder;
    else if (!m_outputFile.isEmpty())
        startFolder = folderOf(m_outputFile);
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select temp folder"), startFolder,
                                                             QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    setTempFolder(folder);
}

void Clipwright::setTempFolder(QString folder)
{
    m_tempFolder = QDir::toNativeSeparators(folder);
    m_ui->tempFolderLabel->setText(m_tempFolder);
    addInfo(tr("New temp folder: ") + m_tempFolder);
}

void Clipwright::on_nextPushButton_clicked()
{
    if (m_tempFolder.isEmpty() || m_outputFile.isEmpty()) {
        MessageBoxes::information(this, tr("Notice"),
                                  tr("You need to specify the output file and the temp folder!"));
        return;
    }
    m_ui->mainStackedWidget->setCurrentIndex(RunningPage);
    addInfo(tr("mkvParts count: %1").arg(m_mkvVideoParts.count()));
    if (m_mkvVideoParts.isEmpty()) {
        // Nothing to split: the source itself is the only piece.
        m_ui->infoLabel->setText(tr("No cuts using mkvmerge needed,.."));
        m_videoSplitFiles << m_inputFile;
        handleSplitFiles();
        return;
    }
    m_ui->infoLabel->setText(tr("Calling mkvmerge,.."));
    callVideoCutter();
}

void Clipwright::mkvSplitFinished(int exitstate)
{
    addInfo(tr("mkvSplit finished,.."));
    if (exitstate < 0) {
        resetWith(tr("Resetting since mkv split caller crashed,.."));
        return;
    }
    if (m_videoSplitFiles.isEmpty()) {
        resetWith(tr("Resetting since mkv split did not create any split files"));
        return;
    }
    handleSplitFiles();
}

void Clipwright::mkvExtractorFinished(int exitstate)
{
    addInfo(tr("mkvExtract finished,.."));
    if (exitstate < 0) {
        resetWith(tr("Resetting since mkv extractor crashed,.."));
        return;
    }
    extractNextVideo();
}

void Clipwright::h264ParseFinished()
{
    addInfo(QLatin1String(" ") + tr("h264_parse finished analysing the input,.."));
    for (const QString &script : qAsConst(m_segmentScripts))
        createX264Call(script);
    encodeNextFile();
}

void Clipwright::x264Finished(int exitstate)
{
    addInfo(QLatin1String(" ") + tr("x264 encoding finished,.."));
    if (exitstate < 0) {
        resetWith(tr("Resetting since x264 crashed,.."));
        return;
    }
    encodeNextFile();
}

void Clipwright::enableGui(bool enable)
{
    // Nests: every disable needs its own enable.
    m_guiDisableCount += enable ? 1 : -1;
    setEnabled(m_guiDisableCount == 0);
}

void Clipwright::addInfo(QString infos)
{
    // Appended as plain text: a "<" in a path or in tool output must not turn the line into markup.
    QTextDocument *document = m_ui->infoTextBrowser->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    if (!document->isEmpty())
        cursor.insertBlock();
    cursor.insertText(infos);
    QScrollBar *scrollBar = m_ui->infoTextBrowser->verticalScrollBar();
    scrollBar->setValue(scrollBar->maximum());

    const QByteArray line = infos.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void Clipwright::addIndentedInfo(const QString &text)
{
    addInfo(QLatin1Char(' ') + text);
}

void Clipwright::setKeyFrames(QStringList list)
{
    m_ui->infoLabel->setText(tr("Got key frame list from mkvinfo analyzer."));
    m_keyFrames = list;
    // No key frames, no average: the job stops once the analysis has finished.
    m_averageKeyFrameDistance = list.isEmpty() ? 0 : m_frameCount / list.count();
    addIndentedInfo(tr("video stream key frame count: %1, average distance: %2")
                        .arg(list.count())
                        .arg(m_averageKeyFrameDistance));
}

void Clipwright::setAspectRatio(double aspect)
{
    m_aspectRatio = aspect;
    addIndentedInfo(tr("aspect ratio of input: %1").arg(QString::number(aspect, 'g', 6)));
}

void Clipwright::mkvAnalyseProgress(int linesRead)
{
    m_ui->infoLabel->setText(tr("MkvInfoAnalyser read %1 lines,..").arg(linesRead));
}

void Clipwright::setFrameCount(int count)
{
    m_frameCount = count;
    addIndentedInfo(tr("frame count: %1").arg(count));
}

void Clipwright::setCutList(QStringList cuts)
{
    m_cutList = cuts;
}

void Clipwright::setFPS(double framerate)
{
    m_fps = framerate;
    addIndentedInfo(tr("video stream frame rate: %1").arg(QString::number(framerate, 'g', 6)));
}

void Clipwright::mkvsplitProgress(int percent)
{
    m_ui->infoLabel->setText(tr("MkvMerge splitting at %1").arg(percent));
}

void Clipwright::setSplitFiles(QStringList splitFiles)
{
    m_videoSplitFiles = splitFiles;
    addIndentedInfo(tr("video splitter created the following files:"));
    for (int i = 0; i < splitFiles.count(); ++i)
        addInfo(QLatin1String("  ") + tr("%1: %2").arg(QString::number(i + 1), splitFiles.at(i)));
}

void Clipwright::setAvcProfileLevel(QString pl)
{
    m_profileLevel = pl;
    addIndentedInfo(tr("profile@Level: %1").arg(pl));
}

void Clipwright::setAvcCabac(bool cabac)
{
    m_cabac = cabac;
    addIndentedInfo(tr("cabac: %1").arg(cabac ? 1 : 0));
}

void Clipwright::setAvcRefFrames(int frames)
{
    m_refFrames = frames;
    addIndentedInfo(tr("reference frames: %1").arg(frames));
}

void Clipwright::setAudioFormat(QString format)
{
    m_audioFormat = format;
    addIndentedInfo(tr("audio format: %1").arg(format));
}

void Clipwright::mkvMergerProgress(int percent)
{
    m_ui->infoLabel->setText(tr("MkvMerge merging at %1").arg(percent));
}

void Clipwright::mkvExtractorProgress(int percent)
{
    m_ui->infoLabel->setText(tr("MkvExtractor at %1").arg(percent));
}

void Clipwright::x264Progress(int percent)
{
    m_ui->infoLabel->setText(tr("x264 encoding at %1%,..").arg(percent));
}

void Clipwright::setAverageBitrate(int bitrate)
{
    m_averageBitrate = bitrate;
    addIndentedInfo(tr("video average bitrate: %1").arg(bitrate));
}

void Clipwright::setAudioSplitFiles(QStringList splitFiles)
{
    m_audioSplitFiles = splitFiles;
    addIndentedInfo(tr("audio splitter created the following files:"));
    for (int i = 0; i < splitFiles.count(); ++i)
        addInfo(QLatin1String("  ") + tr("%1: %2").arg(QString::number(i + 1), splitFiles.at(i)));
}

void Clipwright::setVideoTrackID(int id)
{
    m_videoTrackId = id;
}

void Clipwright::setInterlaced(QString interlaced)
{
    const QString mbaff = QStringLiteral("MBAFF");
    // MBAFF streams are cut as top field first.
    m_scanOrder = interlaced == mbaff ? QStringLiteral("tff") : interlaced;
    m_interlaced = interlaced != QLatin1String("progressive") && interlaced != mbaff;
    m_analysedScanOrder = interlaced;
    addIndentedInfo(tr("video scan order: %1").arg(interlaced));
}

void Clipwright::setInterlacedMode(QString interlaced)
{
    if (interlaced == tr("auto")) {
        m_scanOrder = m_analysedScanOrder;
        return;
    }
    m_scanOrder = interlaced;
    addIndentedInfo(tr("changed video scan order to: %1").arg(interlaced));
}

void Clipwright::setFrameRateMode(bool vfr)
{
    m_vfr = vfr;
    addIndentedInfo(tr("frame rate mode: %1").arg(vfr ? QStringLiteral("vfr") : QStringLiteral("cfr")));
}

void Clipwright::setTimecodes(QString timecodes)
{
    m_timecodeFile = timecodes;
    if (QFile::exists(timecodes)) {
        addIndentedInfo(tr("time code file was extracted to: %1").arg(timecodes));
        return;
    }
    addIndentedInfo(tr("%1 doesn't exist,...").arg(timecodes));
    m_timecodeFile.clear();
}

void Clipwright::setX264Settings(QString settings)
{
    m_x264Settings = settings;
}

void Clipwright::setMinKeyInt(QString min)
{
    m_minKeyInt = min;
    addIndentedInfo(tr("min gop size: %1").arg(min));
}

void Clipwright::setMaxKeyInt(QString max)
{
    m_maxKeyInt = max;
    addIndentedInfo(tr("max gop size: %1").arg(max));
}

void Clipwright::setWeightedP(int value)
{
    m_weightedP = value;
    addIndentedInfo(tr("weigthed p-frames: %1").arg(value));
}

void Clipwright::setWeightedB(int value)
{
    m_weightedB = value;
    addIndentedInfo(tr("weigthed b-frames: %1").arg(value));
}

void Clipwright::setBFrames(int value)
{
    m_bFrames = value;
    addIndentedInfo(tr("b-frames: %1").arg(value));
}

void Clipwright::setQPmin(int value)
{
    m_qpMin = value;
    addIndentedInfo(tr("qpMin: %1").arg(value));
}

void Clipwright::setChromaOffset(int value)
{
    m_chromaOffset = value;
    addIndentedInfo(tr("chroma offset: %1").arg(value));
}

void Clipwright::subtitleTrack(SubtitleTrack track)
{
    m_subtitleTracks << track;
}

bool Clipwright::keepIntermediate() const
{
    return m_ui->keepIntermediateCheckBox->isChecked();
}

void Clipwright::resetJob()
{
    const bool keep = keepIntermediate();
    if (!m_viewerScript.isEmpty()) {
        if (!keep) {
            addInfo(tr("Deleting %1,..").arg(m_viewerScript));
            QFile::remove(m_viewerScript);
        }
        m_viewerScript.clear();
    }
    if (!keep) {
        for (const QString &script : qAsConst(m_segmentScripts))
            QFile::remove(script);
    }

    m_inputFile.clear();
    m_outputFile.clear();
    m_tempFolder.clear();
    m_guiDisableCount = 0;
    m_cutList.clear();
    m_videoSplitFiles.clear();
    m_segmentScripts.clear();
    m_encodeCalls.clear();
    m_videoFiles.clear();
    m_trimList.clear();
    m_cutRecords.clear();
    m_mkvVideoParts.clear();
    m_audioCuts.clear();
    m_audioFile.clear();
    m_audioSplitFiles.clear();
    m_filesToExtract.clear();
    m_extractedVideoFiles.clear();
    m_firstExtractedVideo.clear();
    m_subtitleTracks.clear();
    // A job without subtitle tracks must not mux the files of the one before.
    m_extractedSubtitleFiles.clear();
    m_extractedSubtitleTracks.clear();
    m_cutSubtitleFiles.clear();

    m_keyFrames.clear();
    m_averageKeyFrameDistance = 0;
    m_frameCount = -1;
    m_fps = -1.0;
    m_videoTrackId = 0;
    m_profileLevel.clear();
    m_cabac = true;
    m_refFrames = -1;
    m_aspectRatio = 1.0;
    m_analysedScanOrder.clear();
    m_scanOrder = QStringLiteral("progressive");
    m_interlaced = false;
    m_vfr = false;
    m_x264Settings.clear();
    m_audioFormat.clear();
    m_minKeyInt.clear();
    m_maxKeyInt.clear();
    m_averageBitrate = -1;
    m_timecodeFile.clear();
    m_weightedP = 0;
    m_weightedB = 0;
    m_bFrames = 0;
    m_qpMin = 0;
    // m_chromaOffset keeps its value until h264_parse reports a new one.

    m_ui->mainStackedWidget->setCurrentIndex(StartPage);
    m_ui->infoLabel->clear();
    m_ui->outputLabel->clear();
    m_ui->tempFolderLabel->clear();
}

bool Clipwright::connectChecked(const QObject *sender, const char *signal, const QObject *receiver,
                                const char *method, Qt::ConnectionType type)
{
    if (QObject::connect(sender, signal, receiver, method, type))
        return true;
    MessageBoxes::critical(this, tr("Error"),
                           tr("Couldn't connect %1 '%2' to %3 '%4'")
                               .arg(sender ? sender->objectName() : QString(), QString::fromLatin1(signal),
                                    receiver ? receiver->objectName() : QString(),
                                    QString::fromLatin1(method)));
    return false;
}
