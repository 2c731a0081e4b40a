// The viewer's side of the frame server: building the environment, preparing and
// importing the script, converting the clip and showing single frames.
#include "viewer/avs_viewer.h"

#include "common/helpers.h"
#include "runners/tool_locator.h"
#include "ui_avs_viewer.h"
#include "cutting/cut_list.h"
#include "viewer/script_environment.h"

#include <QDir>
#include <QFile>
#include <QLayout>
#include <QScreen>

#include <exception>

namespace {

// The interface version the viewer is written for.
const int interfaceVersion = 5;

} // namespace

void AVSViewer::init(int startFrame)
{
    emit sendInfos(tr("initializing the avisynth script environment,.."));
    startFrame = qMax(0, startFrame);
    m_currentFrame = -1;
    if (m_input.isEmpty()) {
        logInfo(tr("Current input is empty,.."));
        emit finished(-1);
        return;
    }
    if (m_env) {
        logInfo(tr("init called on existing environment,.."));
        return;
    }
    try {
        bool applyFFInfo = false;
        if (!createEnvironment() || !openScript(&applyFFInfo) || !grabClipInfos() ||
            !convertClip(applyFFInfo))
            return;
        adjustToClip(startFrame);
    } catch (const std::exception &error) {
        logInfo(QStringLiteral("-> ") + tr("Avisynth error: %1").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        logInfo(QStringLiteral("-> ") + tr("Unknown error"));
    }
}

bool AVSViewer::createEnvironment()
{
    const QString libraryName = ToolLocator::frameServerLibraryName();
    emit sendInfos(tr("Loading %1").arg(libraryName));
    auto environment = std::make_unique<ScriptEnvironment>(m_libraryPath);
    QString error;
    if (!environment->loadLibrary(&error)) {
        if (!error.isEmpty()) {
            logInfo(tr("Could not load %1! %2").arg(libraryName, error));
            emit finished(-2);
        } else {
            emit sendInfos(tr("Could not load %1!").arg(libraryName));
            emit finished(-3);
        }
        return false;
    }
    QString missing;
    if (!environment->resolveFunctions(&missing)) {
        logInfo(tr("%1 has no function %2").arg(m_libraryPath, missing));
        logInfo(tr("Could not create IScriptenvironment,..."));
        emit finished(-4);
        return false;
    }
    emit sendInfos(tr("loaded CreateScriptEnvironment definition from dll,.."));
    if (!environment->create(interfaceVersion, &error)) {
        if (!error.isEmpty())
            logInfo(error);
        logInfo(tr("Could not create IScriptenvironment,..."));
        emit finished(-4);
        return false;
    }
    m_env = std::move(environment);

    logInfo(tr("looking for avisynth version,.."));
    if (!m_env->versionString(&m_avisynthVersion, &error)) {
        logInfo(tr("Could get the current version,.."));
        emit finished(-5);
        return false;
    }
    logInfo(QStringLiteral(" ") + tr("current avisynth version: %1").arg(m_avisynthVersion));
    return true;
}

bool AVSViewer::openScript(bool *applyFFInfo)
{
    QString scriptPath = m_input;
    if (prepareScript(scriptPath, *applyFFInfo) != 0)
        return false;
    emit sendInfos(QStringLiteral(" ") + tr("Importing %1 into environment,..").arg(scriptPath));
    // File names reach the frame server as UTF-8, the system's 8-bit encoding.
    if (importScript(shortPathOf(scriptPath).toUtf8()) != 0) {
        emit finished(-6);
        return false;
    }
    // A script whose value is no clip cannot be shown either.
    if (!m_env->hasValue() || !m_env->hasClip()) {
        emit sendInfos(tr("Couldn't import:") + QLatin1Char(' ') + scriptPath + QStringLiteral("\r\n") +
                       tr("Script seems not to be a valid avisynth script."));
        emit finished(-7);
        return false;
    }
    return true;
}

bool AVSViewer::grabClipInfos()
{
    emit sendInfos(QStringLiteral(" ") + tr("grabbing clip infos,.."));
    QString error;
    if (!m_env->grabClip(&m_videoInfo, &error)) {
        logInfo(QStringLiteral("-> ") + tr("Avisynth error: %1").arg(error));
        emit finished(-7);
        return false;
    }
    if (m_videoInfo.width == 0) {
        emit sendInfos(tr("Input has no video stream -> aborting"));
        emit finished(-8);
        return false;
    }
    return true;
}

bool AVSViewer::convertClip(bool applyFFInfo)
{
    emit sendInfos(QStringLiteral("  ") + tr("checking colorspace,.."));
    bool converted = false;
    if (ScriptEnvironment::isRgb(m_videoInfo)) {
        logInfo(QStringLiteral(" ") + tr("current color space is RGB"));
    } else {
        QString colorSpace;
        if (ScriptEnvironment::isYv12(m_videoInfo))
            colorSpace = tr("current color space is Yv12");
        else if (ScriptEnvironment::isYuy2(m_videoInfo))
            colorSpace = tr("current color space is YUY2");
        else if (ScriptEnvironment::isYuv(m_videoInfo))
            colorSpace = tr("current color space is YUV");
        else
            colorSpace = tr("current color space is unknown");
        logInfo(QStringLiteral("  ") + colorSpace);
        if (invokeFilter("ConvertToRGB") != 0) {
            cleanUp();
            emit finished(-9);
            return false;
        }
        converted = true;
    }
    if (applyFFInfo) {
        if (invokeFilter("FFInfo") != 0) {
            cleanUp();
            emit finished(-10);
            return false;
        }
    }
    if (converted || applyFFInfo) {
        logInfo(QStringLiteral(" ") + tr("initializating the clip anew,.."));
        return grabClipInfos();
    }
    return true;
}

void AVSViewer::adjustToClip(int startFrame)
{
    m_frameCount = m_videoInfo.num_frames;
    m_clock = FrameClock(Rational(m_videoInfo.fps_numerator, m_videoInfo.fps_denominator));
    emit sendInfos(QStringLiteral(" ") + tr("adjusting slider to frame count,.."));
    // The slider stands on frames: it ends at the last one.
    MarkSlider *slider = ui->frameHorizontalSlider;
    slider->setMaximum(qMax(0, lastFrame()));
    slider->setPageStep(m_clock.isValid() ? qMax(1, int(m_clock.frameAtMs(1000))) : 10);
    QList<int> keyFrames;
    for (const QString &entry : qAsConst(m_keyFrames))
        keyFrames << entry.toInt();
    slider->setKeyFrames(keyFrames);
    slider->resetMarks();
    // Rows show times now that the rate is known.
    showCutList();
    emit sendInfos(QStringLiteral(" ") + tr("showing first frame,.."));
    showFrame(qMin(startFrame, lastFrame()));
    fitWindowToFrame();
    slider->setFocus();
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

int AVSViewer::prepareScript(QString &scriptPath, bool &applyFFInfo)
{
    QFile file(scriptPath);
    if (!file.open(QIODevice::ReadOnly)) {
        logInfo(tr("Couldn't read content of %1!").arg(scriptPath));
        emit finished(-12);
        return -1;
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
    return 0;
}

int AVSViewer::importScript(const QByteArray &path)
{
    QString error;
    if (m_env->importScript(path, &error))
        return 0;
    logInfo(tr("Avisynth error: %1").arg(error));
    return -1;
}

int AVSViewer::invokeFilter(const QByteArray &name)
{
    emit sendInfos(QStringLiteral(" ") + tr("invoking %1").arg(QString::fromLatin1(name)));
    QString error;
    if (m_env->invokeFilter(name, &error))
        return 0;
    emit sendInfos(tr("Avisynth error: %1").arg(error));
    return -1;
}

void AVSViewer::cleanUp()
{
    if (m_env) {
        logInfo(tr("Clean up old script environment,.."));
        m_env.reset();
    }
    if (!m_tempScript.isEmpty()) {
        QFile::remove(m_tempScript);
        m_tempScript.clear();
    }
    ui->frameHorizontalSlider->resetMarks();
    if (m_cutMode) {
        m_cutList->clear();
        m_history.clear();
        showCutList();
    }
}

void AVSViewer::on_ffinfoCheckBox_toggled()
{
    // Rebuild on the same script; temporary script, marks and cut list stay.
    if (m_env) {
        logInfo(tr("Clean up old script environment,.."));
        m_env.reset();
    }
    init(m_currentFrame);
}

void AVSViewer::showFrame(int frame)
{
    if (!m_env || frame < 0 || frame >= m_frameCount || frame == m_currentFrame)
        return;
    if (m_aspectRatio == 0)
        m_aspectRatio = 1;
    QString error;
    QImage image = m_env->frame(frame, &error);
    if (image.isNull()) {
        logInfo(QStringLiteral(" ") + tr("couldn't show frame,..."));
        return;
    }
    if (m_aspectRatio > 0 && m_aspectRatio != 1) {
        const int width = static_cast<int>(m_aspectRatio * image.width() + 0.5);
        image = image.scaled(width, image.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    ui->showLabel->setText(QString());
    m_image = image;
    ui->showLabel->setImage(QPixmap::fromImage(m_image));
    m_currentFrame = frame;
    // The slider does not signal when it already stands on the frame (frame 0 after init).
    updatePosition(frame);
    ui->frameHorizontalSlider->setValue(frame);
}
