#include "viewer/script_environment.h"

#include <QFileInfo>
#include <QtGlobal>

namespace {

QString messageOf(const char *text)
{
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

bool ScriptEnvironment::loadLibrary(QString *errorText)
{
    if (m_library.isLoaded())
        return true;
    // The loader's text for a missing file names the last of the variants it tried.
    const QFileInfo file(m_library.fileName());
    if (file.isAbsolute() && !file.exists()) {
        *errorText = QStringLiteral("%1: No such file").arg(file.filePath());
        return false;
    }
    if (m_library.load())
        return true;
    *errorText = m_library.errorString();
    return false;
}

bool ScriptEnvironment::resolveFunctions(QString *missing)
{
    return m_fn.resolve(m_library, missing);
}

bool ScriptEnvironment::create(int version, QString *errorText)
{
    if (!m_fn.createScriptEnvironment) {
        *errorText = QStringLiteral("frame server functions not resolved");
        return false;
    }
    FS_Environment *env = m_fn.createScriptEnvironment(version);
    if (!env) {
        errorText->clear();
        return false;
    }
    if (const char *error = m_fn.getError(env)) {
        *errorText = messageOf(error);
        m_fn.deleteScriptEnvironment(env);
        return false;
    }
    m_env = env;
    return true;
}

bool ScriptEnvironment::versionString(QString *version, QString *errorText)
{
    if (!m_env)
        return false;
    FS_Value noArguments{};
    noArguments.type = FS_TAG_ARRAY;
    noArguments.array_size = 0;
    noArguments.d.array = nullptr;
    const FS_Value result = m_fn.invoke(m_env, "VersionString", noArguments, nullptr);
    bool ok = false;
    if (result.type == FS_TAG_STRING) {
        *version = QString::fromUtf8(result.d.string);
        ok = true;
    } else if (result.type == FS_TAG_ERROR) {
        *errorText = messageOf(result.d.string);
    } else {
        *errorText = QStringLiteral("VersionString did not return a string");
    }
    m_fn.releaseValue(result);
    return ok;
}

bool ScriptEnvironment::keepResult(const FS_Value &result, QString *errorText)
{
    if (result.type == FS_TAG_ERROR) {
        *errorText = messageOf(result.d.string);
        m_fn.releaseValue(result);
        return false;
    }
    m_fn.releaseValue(m_result);
    m_result = result;
    return true;
}

bool ScriptEnvironment::importScript(const QByteArray &path, QString *errorText)
{
    if (!m_env)
        return false;
    FS_Value argument{};
    argument.type = FS_TAG_STRING;
    argument.d.string = path.constData();
    return keepResult(m_fn.invoke(m_env, "Import", argument, nullptr), errorText);
}

bool ScriptEnvironment::invokeFilter(const QByteArray &name, QString *errorText)
{
    if (!m_env)
        return false;
    const FS_Value arguments[1] = {m_result};
    FS_Value array{};
    array.type = FS_TAG_ARRAY;
    array.array_size = 1;
    array.d.array = arguments;
    return keepResult(m_fn.invoke(m_env, name.constData(), array, nullptr), errorText);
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

bool ScriptEnvironment::grabClip(FS_VideoInfo *info, QString *errorText)
{
    if (!m_env || !hasClip()) {
        *errorText = QStringLiteral("the script's value is no clip");
        return false;
    }
    releaseClip();
    m_clip = m_fn.takeClip(m_result, m_env);
    const FS_VideoInfo *videoInfo = m_clip ? m_fn.getVideoInfo(m_clip) : nullptr;
    if (!videoInfo) {
        *errorText = m_clip ? messageOf(m_fn.clipGetError(m_clip)) : QStringLiteral("no clip");
        releaseClip();
        return false;
    }
    m_info = *videoInfo;
    *info = m_info;
    return true;
}

QImage ScriptEnvironment::frame(int n, QString *errorText)
{
    if (!m_clip || m_info.num_frames <= 0 || m_info.width <= 0 || m_info.height <= 0) {
        *errorText = QStringLiteral("no frames");
        return QImage();
    }
    const int bytesPerPixel = (m_info.pixel_type & 0x50070002) == 0x50000002   ? 4
                              : (m_info.pixel_type & 0x50070001) == 0x50000001 ? 3
                                                                               : 0;
    if (bytesPerPixel == 0) {
        *errorText = QStringLiteral("frames are not 8-bit RGB");
        return QImage();
    }

    FS_Frame *frame = m_fn.getFrame(m_clip, qBound(0, n, m_info.num_frames - 1));
    const char *error = m_fn.clipGetError(m_clip);
    if (!frame || error) {
        *errorText = messageOf(error);
        if (frame)
            m_fn.releaseVideoFrame(frame);
        return QImage();
    }
    const uchar *data = m_fn.getReadPtr(frame, FS_PLANAR_Y);
    const qsizetype pitch = m_fn.getPitch(frame, FS_PLANAR_Y);
    const int width = m_info.width;
    const int height = m_info.height;
    if (!data || pitch < qsizetype(width) * bytesPerPixel) {
        *errorText = QStringLiteral("frame has no usable picture");
        m_fn.releaseVideoFrame(frame);
        return QImage();
    }

    // RGB frames are stored bottom-up: the first stored row is the bottom row of the picture.
    QImage image(width, height, QImage::Format_RGB32);
    if (!image.isNull()) {
        for (int y = 0; y < height; ++y) {
            const uchar *source = data + (height - 1 - y) * pitch;
            QRgb *target = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x, source += bytesPerPixel)
                target[x] = qRgb(source[2], source[1], source[0]);
        }
    } else {
        *errorText = QStringLiteral("out of memory");
    }
    m_fn.releaseVideoFrame(frame);
    return image;
}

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
