/*
 * Runs the frame server on behalf of the viewer and reports through signals: createEnvironment
 * loads the library and makes an environment, openScript imports a script and prepares its clip,
 * and decode renders single frames. Each step returns early without m_env or after m_stopped is
 * set, so they must run in that order. Every open result carries the caller's openId, and decode
 * ignores requests whose serial is not m_latest. Threads handed to retire are waited for and
 * deleted when the application shuts down.
 */
#include "viewer/frame_worker.h"

#include "runners/tool_locator.h"
#include "viewer/script_environment.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <exception>

namespace {

// The interface version the viewer is written for.
const int interfaceVersion = 5;

// Guards retiredThreads, which both retire and the shutdown routine use.
QMutex retiredLock;
QList<QPointer<QThread>> retiredThreads;

// Runs as a Qt post routine while the application object is destroyed. Threads that already
// deleted themselves show up as null QPointers and are skipped.
void waitForRetiredThreads()
{
    QMutexLocker locker(&retiredLock);
    for (const QPointer<QThread> &thread : qAsConst(retiredThreads)) {
        if (!thread)
            continue;
        thread->wait();
        delete thread.data();
    }
    retiredThreads.clear();
}

} // namespace

FrameWorker::FrameWorker(const QString &libraryPath) : m_libraryPath(libraryPath)
{
    // Registering the types lets them travel in queued signals between threads.
    qRegisterMetaType<FS_VideoInfo>();
    qRegisterMetaType<ViewerEnd>();
}

FrameWorker::~FrameWorker() = default;

void FrameWorker::retire(QThread *thread)
{
    QMutexLocker locker(&retiredLock);
    // The post routine is registered the first time a thread is retired.
    if (retiredThreads.isEmpty())
        qAddPostRoutine(waitForRetiredThreads);
    // Drops entries whose threads have already finished and been deleted.
    retiredThreads.removeAll(nullptr);
    retiredThreads << thread;
    // A thread that finishes deletes itself, which nulls its QPointer so the shutdown routine
    // skips it.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

bool FrameWorker::fail(int openId, ViewerEnd reason)
{
    // The third argument tells whether an environment existed at the moment of failure. Returning
    // false lets callers write `return fail(...)`.
    emit openFailed(openId, reason, m_env != nullptr);
    return false;
}

void FrameWorker::createEnvironment(int openId)
{
    // Any previous environment goes first, so a failed creation leaves m_env null.
    m_env.reset();
    if (m_stopped.load())
        return;
    const QString libraryName = ToolLocator::frameServerLibraryName();
    emit info(tr("Loading %1").arg(libraryName));
    auto environment = std::make_unique<ScriptEnvironment>(m_libraryPath);
    // An empty error is reported as LibraryUnusable, and a non-empty one as LibraryNotLoaded.
    if (const ScriptStep loaded = environment->loadLibrary(); !loaded) {
        if (!loaded.error.isEmpty()) {
            emit info(tr("Could not load %1! %2").arg(libraryName, loaded.error));
            fail(openId, ViewerEnd::LibraryNotLoaded);
        } else {
            emit info(tr("Could not load %1!").arg(libraryName));
            fail(openId, ViewerEnd::LibraryUnusable);
        }
        return;
    }
    if (const ScriptStep resolved = environment->resolveFunctions(); !resolved) {
        emit info(tr("%1 has no function %2").arg(m_libraryPath, resolved.error));
        emit info(tr("Could not create IScriptenvironment,..."));
        fail(openId, ViewerEnd::NoEnvironment);
        return;
    }
    emit info(tr("loaded CreateScriptEnvironment definition from dll,.."));
    if (const ScriptStep created = environment->create(interfaceVersion); !created) {
        if (!created.error.isEmpty())
            emit info(created.error);
        emit info(tr("Could not create IScriptenvironment,..."));
        fail(openId, ViewerEnd::NoEnvironment);
        return;
    }
    // Set only after creation succeeded. Failures before this line therefore report no
    // environment, while a failure to read the version reports one.
    m_env = std::move(environment);

    emit info(tr("looking for avisynth version,.."));
    const ScriptResult<QString> version = m_env->versionString();
    if (!version) {
        emit info(tr("Could get the current version,.."));
        fail(openId, ViewerEnd::NoVersion);
        return;
    }
    emit info(QStringLiteral(" ") + tr("current avisynth version: %1").arg(*version.value));
    emit environmentCreated(openId);
}

void FrameWorker::openScript(int openId, const QByteArray &path, bool applyFFInfo)
{
    if (!m_env || m_stopped.load())
        return;
    try {
        // Indexing the source happens here and may take long.
        if (const ScriptStep imported = m_env->importScript(path); !imported) {
            emit info(tr("Avisynth error: %1").arg(imported.error));
            fail(openId, ViewerEnd::ImportFailed);
            return;
        }
        // A script whose value is no clip cannot be shown either.
        if (!m_env->hasValue() || !m_env->hasClip()) {
            emit info(tr("Couldn't import:") + QLatin1Char(' ') + QString::fromUtf8(path) +
                      QStringLiteral("\r\n") + tr("Script seems not to be a valid avisynth script."));
            fail(openId, ViewerEnd::NoClip);
            return;
        }
        if (!grabClipInfos(openId))
            return;

        emit info(QStringLiteral("  ") + tr("checking colorspace,.."));
        bool converted = false;
        // A clip that is not RGB is converted with ConvertToRGB; the space is named only for the
        // log.
        if (ScriptEnvironment::isRgb(m_videoInfo)) {
            emit info(QStringLiteral(" ") + tr("current color space is RGB"));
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
            emit info(QStringLiteral("  ") + colorSpace);
            if (!invokeFilter("ConvertToRGB")) {
                // close() runs before fail(), so the failure reports that no environment remains.
                close();
                fail(openId, ViewerEnd::ConversionFailed);
                return;
            }
            converted = true;
        }
        if (applyFFInfo && !invokeFilter("FFInfo")) {
            close();
            fail(openId, ViewerEnd::InfoOverlayFailed);
            return;
        }
        // Any filter changes the clip, so its information is read again before opened is emitted.
        if (converted || applyFFInfo) {
            emit info(QStringLiteral(" ") + tr("initializating the clip anew,.."));
            if (!grabClipInfos(openId))
                return;
        }
        emit opened(openId, m_videoInfo);
    } catch (const std::exception &error) {
        emit info(QStringLiteral("-> ") + tr("Avisynth error: %1").arg(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        emit info(QStringLiteral("-> ") + tr("Unknown error"));
    }
}

bool FrameWorker::grabClipInfos(int openId)
{
    emit info(QStringLiteral(" ") + tr("grabbing clip infos,.."));
    const ScriptResult<FS_VideoInfo> clip = m_env->grabClip();
    if (!clip) {
        emit info(QStringLiteral("-> ") + tr("Avisynth error: %1").arg(clip.error));
        return fail(openId, ViewerEnd::NoClip);
    }
    m_videoInfo = *clip.value;
    // A width of 0 is taken to mean the input has no video stream.
    if (m_videoInfo.width == 0) {
        emit info(tr("Input has no video stream -> aborting"));
        return fail(openId, ViewerEnd::NoVideo);
    }
    return true;
}

bool FrameWorker::invokeFilter(const QByteArray &name)
{
    emit info(QStringLiteral(" ") + tr("invoking %1").arg(QString::fromLatin1(name)));
    const ScriptStep invoked = m_env->invokeFilter(name);
    if (!invoked)
        emit info(tr("Avisynth error: %1").arg(invoked.error));
    return bool(invoked);
}

void FrameWorker::close()
{
    if (!m_env)
        return;
    emit info(tr("Clean up old script environment,.."));
    m_env.reset();
}

void FrameWorker::decode(int n, quint64 serial, double aspectRatio)
{
    // Only the request whose serial equals m_latest decodes; older queued requests return without
    // work.
    if (!m_env || m_stopped.load() || serial != m_latest.load())
        return;
    // A frame that cannot be read becomes a null image. It is still emitted, so the receiver hears
    // back for every decoded request.
    QImage image = m_env->frame(n).value.value_or(QImage());
    ++m_decodes;
    if (!image.isNull() && aspectRatio > 0 && aspectRatio != 1) {
        // The width is stretched and rounded. For example, 720 pixels at an aspect ratio of 4/3
        // gives 960.5, which truncates to 960.
        const int width = static_cast<int>(aspectRatio * image.width() + 0.5);
        image = image.scaled(width, image.height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    emit frameDecoded(serial, n, image);
}
