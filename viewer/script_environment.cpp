/*
 * Wraps one frame server environment from a library loaded at run time. loadLibrary,
 * resolveFunctions and create run in that order; later calls fail without the environment.
 * m_result owns the current value: importScript and invokeFilter replace it through keepResult,
 * which releases the old one. grabClip takes the clip out of that value and caches its video
 * information, which frame uses to check the format and to flip the stored rows into an upright
 * QImage.
 */
#include "viewer/script_environment.h"

#include <QFileInfo>
#include <QtGlobal>

namespace {

QString messageOf(const char *text)
{
    // A null message from the library becomes a fixed text.
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

} // namespace

ScriptEnvironment::ScriptEnvironment(const QString &libraryPath)
    : m_library(libraryPath), m_result(integerValue(0))
{
}

ScriptEnvironment::~ScriptEnvironment()
{
    releaseClip();
    // Each release is guarded, since the object may be destroyed before the functions were
    // resolved or the environment created.
    if (m_fn.releaseValue)
        m_fn.releaseValue(m_result);
    if (m_env && m_fn.deleteScriptEnvironment)
        m_fn.deleteScriptEnvironment(m_env);
    // The library stays loaded: other environments and the frames' owners may still use it.
}

FS_Value ScriptEnvironment::integerValue(int value)
{
    FS_Value result{};
    result.type = FS_TAG_INT;
    result.d.integer = value;
    return result;
}

ScriptStep ScriptEnvironment::loadLibrary()
{
    if (m_library.isLoaded())
        return stepDone;
    // The loader's text for a missing file names the last of the variants it tried.
    const QFileInfo file(m_library.fileName());
    // A missing absolute path is reported under its own name rather than with the loader's text.
    if (file.isAbsolute() && !file.exists())
        return ScriptStep::failure(QStringLiteral("%1: No such file").arg(file.filePath()));
    if (m_library.load())
        return stepDone;
    return ScriptStep::failure(m_library.errorString());
}

ScriptStep ScriptEnvironment::resolveFunctions()
{
    QString missing;
    if (!m_fn.resolve(m_library, &missing))
        return ScriptStep::failure(missing);
    return stepDone;
}

ScriptStep ScriptEnvironment::create(int version)
{
    if (!m_fn.createScriptEnvironment)
        return ScriptStep::failure(QStringLiteral("frame server functions not resolved"));
    FS_Environment *env = m_fn.createScriptEnvironment(version);
    if (!env)
        return ScriptStep::failure();
    // An environment that reports an error right after creation is deleted at once and its message
    // returned, so m_env is set only for one without an error.
    if (const char *error = m_fn.getError(env)) {
        const QString text = messageOf(error);
        m_fn.deleteScriptEnvironment(env);
        return ScriptStep::failure(text);
    }
    m_env = env;
    return stepDone;
}

ScriptResult<QString> ScriptEnvironment::versionString()
{
    if (!m_env)
        return ScriptResult<QString>::failure();
    // VersionString is invoked with an empty argument array.
    FS_Value noArguments{};
    noArguments.type = FS_TAG_ARRAY;
    noArguments.array_size = 0;
    noArguments.d.array = nullptr;
    const FS_Value result = m_fn.invoke(m_env, "VersionString", noArguments, nullptr);
    ScriptResult<QString> version;
    if (result.type == FS_TAG_STRING)
        version.value = QString::fromUtf8(result.d.string);
    else if (result.type == FS_TAG_ERROR)
        version.error = messageOf(result.d.string);
    else
        version.error = QStringLiteral("VersionString did not return a string");
    // The result is released whatever its type, after any string was copied into a QString.
    m_fn.releaseValue(result);
    return version;
}

ScriptStep ScriptEnvironment::keepResult(const FS_Value &result)
{
    // An error value is released after its message is copied and the current value stays as it
    // was, so a failed filter leaves the previous value in place.
    if (result.type == FS_TAG_ERROR) {
        const QString text = messageOf(result.d.string);
        m_fn.releaseValue(result);
        return ScriptStep::failure(text);
    }
    // The old value is released only once the new one succeeded; result's ownership passes to
    // m_result.
    m_fn.releaseValue(m_result);
    m_result = result;
    return stepDone;
}

ScriptStep ScriptEnvironment::importScript(const QByteArray &path)
{
    if (!m_env)
        return ScriptStep::failure();
    FS_Value argument{};
    argument.type = FS_TAG_STRING;
    argument.d.string = path.constData();
    return keepResult(m_fn.invoke(m_env, "Import", argument, nullptr));
}

ScriptStep ScriptEnvironment::invokeFilter(const QByteArray &name)
{
    if (!m_env)
        return ScriptStep::failure();
    // The current value is the filter's single argument; the array lives on the stack for the call
    // only.
    const FS_Value arguments[1] = {m_result};
    FS_Value array{};
    array.type = FS_TAG_ARRAY;
    array.array_size = 1;
    array.d.array = arguments;
    return keepResult(m_fn.invoke(m_env, name.constData(), array, nullptr));
}

bool ScriptEnvironment::hasValue() const
{
    return m_result.type != FS_TAG_VOID;
}

bool ScriptEnvironment::hasClip() const
{
    return m_result.type == FS_TAG_CLIP;
}

void ScriptEnvironment::releaseClip()
{
    if (m_clip && m_fn.releaseClip)
        m_fn.releaseClip(m_clip);
    m_clip = nullptr;
}

ScriptResult<FS_VideoInfo> ScriptEnvironment::grabClip()
{
    using Result = ScriptResult<FS_VideoInfo>;
    if (!m_env || !hasClip())
        return Result::failure(QStringLiteral("the script's value is no clip"));
    // A clip taken earlier is released before the new one is taken.
    releaseClip();
    m_clip = m_fn.takeClip(m_result, m_env);
    const FS_VideoInfo *videoInfo = m_clip ? m_fn.getVideoInfo(m_clip) : nullptr;
    if (!videoInfo) {
        // Without video information the clip is released again, so m_clip is null after any
        // failure here.
        const QString text = m_clip ? messageOf(m_fn.clipGetError(m_clip)) : QStringLiteral("no clip");
        releaseClip();
        return Result::failure(text);
    }
    m_info = *videoInfo;
    return {m_info, QString()};
}

ScriptResult<QImage> ScriptEnvironment::frame(int n)
{
    using Result = ScriptResult<QImage>;
    // The cached information is checked first, so an empty or zero-sized clip fails without a
    // library call.
    if (!m_clip || m_info.num_frames <= 0 || m_info.width <= 0 || m_info.height <= 0)
        return Result::failure(QStringLiteral("no frames"));
    // Only two pixel formats pass, one with 4 and one with 3 bytes per pixel; any other gives 0
    // and fails below.
    const int bytesPerPixel = (m_info.pixel_type & 0x50070002) == 0x50000002   ? 4
                              : (m_info.pixel_type & 0x50070001) == 0x50000001 ? 3
                                                                               : 0;
    if (bytesPerPixel == 0)
        return Result::failure(QStringLiteral("frames are not 8-bit RGB"));

    // The number is clamped: with 100 frames, n = 150 fetches frame 99 and n = -3 fetches frame 0.
    FS_Frame *frame = m_fn.getFrame(m_clip, qBound(0, n, m_info.num_frames - 1));
    const char *error = m_fn.clipGetError(m_clip);
    // A frame returned together with an error is still released.
    if (!frame || error) {
        const QString text = messageOf(error);
        if (frame)
            m_fn.releaseVideoFrame(frame);
        return Result::failure(text);
    }
    const uchar *data = m_fn.getReadPtr(frame, FS_PLANAR_Y);
    const qsizetype pitch = m_fn.getPitch(frame, FS_PLANAR_Y);
    const int width = m_info.width;
    const int height = m_info.height;
    // The pitch must hold at least one full row; width 640 at 4 bytes per pixel needs 2560.
    if (!data || pitch < qsizetype(width) * bytesPerPixel) {
        m_fn.releaseVideoFrame(frame);
        return Result::failure(QStringLiteral("frame has no usable picture"));
    }

    // RGB frames are stored bottom-up: the first stored row is the bottom row of the picture.
    QImage image(width, height, QImage::Format_RGB32);
    Result result;
    if (!image.isNull()) {
        for (int y = 0; y < height; ++y) {
            // Image row y reads stored row height-1-y; with height 480, image row 0 reads stored
            // row 479.
            const uchar *source = data + (height - 1 - y) * pitch;
            QRgb *target = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x, source += bytesPerPixel)
                target[x] = qRgb(source[2], source[1], source[0]);
        }
        result.value = image;
    } else {
        result.error = QStringLiteral("out of memory");
    }
    // The frame is released on both paths; the pixels were copied into the image.
    m_fn.releaseVideoFrame(frame);
    return result;
}

// These tests read only bit masks of pixel_type: isRgb and isYuv each test one bit, while isYv12
// and isYuy2 compare masked bits against a pattern.
bool ScriptEnvironment::isRgb(const FS_VideoInfo &info)
{
    return info.pixel_type & 0x10000000;
}

bool ScriptEnvironment::isYv12(const FS_VideoInfo &info)
{
    return (uint32_t(info.pixel_type) & 0xF8070707u) == 0xA0000000u;
}

bool ScriptEnvironment::isYuy2(const FS_VideoInfo &info)
{
    return (uint32_t(info.pixel_type) & 0x60000004u) == 0x60000004u;
}

bool ScriptEnvironment::isYuv(const FS_VideoInfo &info)
{
    return info.pixel_type & 0x20000000;
}
