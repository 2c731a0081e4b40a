// The viewer's side of the frame server: opening the script and asking for frames through the
// worker on the decoding thread, and showing what comes back.
#include "viewer/avs_viewer.h"

#include "common/helpers.h"
#include "runners/tool_locator.h"
#include "ui_avs_viewer.h"
#include "viewer/cut_list_model.h"
#include "viewer/frame_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QScreen>
#include <QSignalBlocker>
#include <QThread>

namespace {

// A decode in progress ends within this; an indexing run is left to finish on its own.
const int workerStopWaitMs = 2000;

} // namespace

void AVSViewer::startWorker()
{
    if (m_worker)
        return;
    m_worker = new FrameWorker(m_libraryPath);
    m_decodeThread = new QThread;
    m_decodeThread->setObjectName(QStringLiteral("viewer decoding"));
    m_worker->moveToThread(m_decodeThread);
    // clang-format off
    connect(m_decodeThread, &QThread::finished,                m_worker, &QObject::deleteLater);
    connect(m_worker,       &FrameWorker::info,                this,     &AVSViewer::logInfo);
    connect(m_worker,       &FrameWorker::environmentCreated,  this,     &AVSViewer::environmentCreated);
    connect(m_worker,       &FrameWorker::opened,              this,     &AVSViewer::clipOpened);
    connect(m_worker,       &FrameWorker::openFailed,          this,     &AVSViewer::openFailed);
    connect(m_worker,       &FrameWorker::frameDecoded,        this,     &AVSViewer::frameDecoded);
    // clang-format on
    m_decodeThread->start();
}

void AVSViewer::stopWorker()
{
    if (!m_worker)
        return;
    m_worker->stop();
    disconnect(m_worker, nullptr, this, nullptr);
    m_decodeThread->quit();
    // The worker goes with its thread's end, releasing the environment there.
    if (m_decodeThread->wait(workerStopWaitMs))
        delete m_decodeThread;
    else
        FrameWorker::retire(m_decodeThread);
    m_decodeThread = nullptr;
    m_worker = nullptr;
}

void AVSViewer::closeEnvironment()
{
    m_clipOpen = false;
    m_opening = false;
    m_hasEnvironment = false;
    m_requestedFrame = -1;
    m_clipSerial = m_serial + 1;
    m_openTimer.stop();
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->close(); });
}

bool AVSViewer::isBusy() const
{
    return m_opening || (m_clipOpen && m_answeredSerial < m_serial);
}

void AVSViewer::init(int startFrame)
{
    emit sendInfos(tr("initializing the avisynth script environment,.."));
    startFrame = qMax(0, startFrame);
    m_currentFrame = -1;
    if (m_input.isEmpty()) {
        logInfo(tr("Current input is empty,.."));
        emit finished(ViewerEnd::NoInput);
        return;
    }
    if (m_hasEnvironment) {
        logInfo(tr("init called on existing environment,.."));
        return;
    }
    m_hasEnvironment = true;
    m_opening = true;
    m_clipOpen = false;
    m_requestedFrame = -1;
    m_startFrame = startFrame;
    const int openId = ++m_openId;
    startWorker();
    m_openClock.start();
    m_openTimer.start();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, openId] { worker->createEnvironment(openId); });
}

void AVSViewer::environmentCreated(int openId)
{
    if (openId != m_openId)
        return;
    QString scriptPath = m_input;
    bool applyFFInfo = false;
    if (!prepareScript(scriptPath, applyFFInfo)) {
        m_opening = false;
        m_openTimer.stop();
        return;
    }
    emit sendInfos(QStringLiteral(" ") + tr("Importing %1 into environment,..").arg(scriptPath));
    // File names reach the frame server as UTF-8, the system's 8-bit encoding.
    const QByteArray path = scriptPath.toUtf8();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, openId, path, applyFFInfo] {
        worker->openScript(openId, path, applyFFInfo);
    });
}

void AVSViewer::openFailed(int openId, ViewerEnd reason, bool environmentKept)
{
    if (openId != m_openId)
        return;
    m_opening = false;
    m_openTimer.stop();
    m_hasEnvironment = environmentKept;
    // A clip that cannot be converted for showing takes the cut list with it.
    if (reason == ViewerEnd::ConversionFailed || reason == ViewerEnd::InfoOverlayFailed)
        cleanUp();
    emit finished(reason);
}

void AVSViewer::clipOpened(int openId, const FS_VideoInfo &info)
{
    if (openId != m_openId)
        return;
    m_videoInfo = info;
    m_opening = false;
    m_clipOpen = true;
    m_clipSerial = m_serial + 1;
    adjustToClip(m_startFrame);
    if (m_requestedFrame < 0)
        m_openTimer.stop(); // a clip without frames
}

void AVSViewer::showOpeningProgress()
{
    // No frame yet: the picture tells what is going on, and for how long.
    const qint64 seconds = m_openClock.elapsed() / 1000;
    ui->showLabel->setText(tr("Opening %1,..\n%2 s (a long source is indexed first)")
                               .arg(QFileInfo(m_input).fileName())
                               .arg(seconds));
}

void AVSViewer::adjustToClip(int startFrame)
{
    m_frameCount = m_videoInfo.num_frames;
    m_cuts->setFrameCount(m_frameCount);
    m_clock = FrameClock(Rational(m_videoInfo.fps_numerator, m_videoInfo.fps_denominator));
    emit sendInfos(QStringLiteral(" ") + tr("adjusting slider to frame count,.."));
    // The slider stands on frames: it ends at the last one.
    MarkSlider *slider = ui->frameHorizontalSlider;
    slider->setMaximum(qMax(0, lastFrame()));
    slider->setPageStep(m_clock.isValid() ? qMax(1, int(m_clock.frameAtMs(1000))) : 10);
    slider->setKeyFrames(m_keyFrames);
    slider->resetMarks();
    // Rows show times now that the rate is known.
    showCutList();
    emit sendInfos(QStringLiteral(" ") + tr("showing first frame,.."));
    m_fitOnFrame = true;
    showFrame(qMin(startFrame, lastFrame()));
}

// The window grows to show the frame at full size where the screen has room; on a smaller
// screen the frame is scaled down instead of pushing the controls off the screen.
void AVSViewer::fitWindowToFrame()
{
    QWidget *top = window();
    // Layouts learn of the frame's size through posted events; the sizes are asked for now.
    for (QWidget *widget = this; widget != top; widget = widget->parentWidget())
        widget->updateGeometry();
    if (QLayout *layout = top->layout())
        layout->activate();
    QSize wanted = top->sizeHint().expandedTo(top->size());
    if (const QScreen *shown = top->screen()) {
        const QSize decoration = top->frameGeometry().size() - top->size();
        wanted = wanted.boundedTo(shown->availableGeometry().size() - decoration);
    }
    top->resize(wanted);
}

bool AVSViewer::prepareScript(QString &scriptPath, bool &applyFFInfo)
{
    QFile file(scriptPath);
    if (!file.open(QIODevice::ReadOnly)) {
        logInfo(tr("Couldn't read content of %1!").arg(scriptPath));
        emit finished(ViewerEnd::ScriptUnreadable);
        return false;
    }
    QByteArray bytes = file.readAll();
    file.close();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString content = QString::fromUtf8(bytes);

    const bool hasFFInfo = content.contains(QLatin1String("FFInfo()"));
    bool usesFFMS = false;
    bool alreadyImported = false;
    QString pluginScript;
    QString newScript;
    if (!hasFFInfo) {
        const QStringList lines = content.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line.contains(QLatin1String("FFMpegSource2("), Qt::CaseInsensitive) ||
                line.contains(QLatin1String("FFVideoSource("), Qt::CaseInsensitive))
                usesFFMS = true;
            if (line.contains(QLatin1String("ffms2.dll"), Qt::CaseInsensitive) ||
                line.contains(QLatin1String("ffms2-x64.dll"), Qt::CaseInsensitive)) {
                const QString plugin = line.section(QLatin1Char('"'), 1, 1);
                if (!plugin.isEmpty())
                    pluginScript = folderOf(plugin) + QDir::separator() + QLatin1String("FFMS2.avsi");
            }
            if (line.contains(QLatin1String("FFMS2.avs"), Qt::CaseInsensitive))
                alreadyImported = true;
        }
        ui->ffinfoCheckBox->setEnabled(usesFFMS);

        if (ui->ffinfoCheckBox->isChecked()) {
            const QString importLine = QStringLiteral("Import(\"%1\")").arg(pluginScript);
            const QString trimmed = content.trimmed();
            const int distributor = trimmed.indexOf(QLatin1String("distributor()"));
            if (distributor < 0) {
                if (alreadyImported || pluginScript.isEmpty()) {
                    applyFFInfo = true;
                } else {
                    newScript = trimmed;
                    if (content.contains(QLatin1String("SetModeMT(")))
                        newScript += QLatin1String("\nSetMTMode(5)");
                    newScript += QLatin1Char('\n') + importLine + QLatin1String("\nFFInfo()");
                }
            } else {
                newScript = trimmed.left(distributor).trimmed();
                if (!alreadyImported && !pluginScript.isEmpty())
                    newScript += QLatin1Char('\n') + importLine;
                newScript += QLatin1String("\nSetMTMode(5)\nFFInfo()\ndistributor()\nreturn last");
            }
        }
    }

    if (!newScript.isEmpty()) {
        m_tempScript =
            folderOf(m_input) + QDir::separator() + baseNameOf(m_input) + QLatin1String("_tmp.avs");
        if (saveTextFile(newScript, m_tempScript) == 0) {
            emit sendInfos(tr("Saved temp avs file to %1").arg(m_tempScript));
            scriptPath = m_tempScript;
        }
    } else {
        emit sendInfos(tr("No need for temporal avs file,.."));
        if (!m_tempScript.isEmpty())
            QFile::remove(m_tempScript);
        m_tempScript.clear();
    }
    return true;
}

void AVSViewer::cleanUp()
{
    if (m_hasEnvironment)
        logInfo(tr("Clean up old script environment,.."));
    closeEnvironment();
    if (!m_tempScript.isEmpty()) {
        QFile::remove(m_tempScript);
        m_tempScript.clear();
    }
    ui->frameHorizontalSlider->resetMarks();
    if (m_cutMode)
        m_cuts->clear();
}

void AVSViewer::on_ffinfoCheckBox_toggled()
{
    // Rebuild on the same script; temporary script, marks and cut list stay.
    const int frame = m_currentFrame;
    if (m_hasEnvironment)
        logInfo(tr("Clean up old script environment,.."));
    closeEnvironment();
    init(frame);
}

void AVSViewer::showFrame(int frame)
{
    if (!m_clipOpen || frame < 0 || frame >= m_frameCount || frame == m_requestedFrame)
        return;
    if (m_aspectRatio == 0)
        m_aspectRatio = 1;
    m_requestedFrame = frame;
    const quint64 serial = ++m_serial;
    // Requests still queued on the worker are skipped from now on.
    m_worker->supersede(serial);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, frame, serial, ratio = m_aspectRatio] {
        worker->decode(frame, serial, ratio);
    });
}

void AVSViewer::frameDecoded(quint64 serial, int frame, const QImage &image)
{
    if (!m_clipOpen || serial < m_clipSerial)
        return;
    const bool latest = serial == m_serial;
    if (latest) {
        m_answeredSerial = serial;
        m_openTimer.stop();
    }
    if (image.isNull()) {
        logInfo(QStringLiteral(" ") + tr("couldn't show frame,..."));
        if (latest)
            m_requestedFrame = m_currentFrame;
        return;
    }
    ui->showLabel->setText(QString());
    m_image = image;
    ui->showLabel->setImage(QPixmap::fromImage(m_image));
    m_currentFrame = frame;
    // A frame overtaken while it was decoded is shown on the way, but the slider is left to the
    // newest request (and to the hand dragging it); moving it here must not ask for frames.
    MarkSlider *slider = ui->frameHorizontalSlider;
    if (latest && !slider->isSliderDown()) {
        updatePosition(frame);
        const QSignalBlocker blocker(slider);
        slider->setValue(frame);
    } else if (!slider->isSliderDown()) {
        updatePosition(frame);
    }
    if (m_fitOnFrame) {
        m_fitOnFrame = false;
        fitWindowToFrame();
        slider->setFocus();
    }
    emit frameShown(frame);
}
