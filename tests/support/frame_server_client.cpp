#include "frame_server_client.h"

#include <QCryptographicHash>

FrameServerClient::FrameServerClient(const QString &libraryPath) : m_library(libraryPath)
{
    if (!m_library.load())
        return;
    auto resolve = [this](auto &function, const char *name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(m_library.resolve(name));
        return function != nullptr;
    };
    m_loaded = resolve(createScriptEnvironment, "avs_create_script_environment") &&
               resolve(getError, "avs_get_error") &&
               resolve(deleteScriptEnvironment, "avs_delete_script_environment") &&
               resolve(functionExists, "avs_function_exists") && resolve(invokeFunction, "avs_invoke") &&
               resolve(releaseValueFunction, "avs_release_value") && resolve(takeClip, "avs_take_clip") &&
               resolve(releaseClip, "avs_release_clip") && resolve(getVideoInfo, "avs_get_video_info") &&
               resolve(getFrame, "avs_get_frame") && resolve(clipGetError, "avs_clip_get_error") &&
               resolve(releaseVideoFrame, "avs_release_video_frame") &&
               resolve(getPitch, "avs_get_pitch_p") && resolve(getReadPtr, "avs_get_read_ptr_p") &&
               resolve(getRowSize, "avs_get_row_size_p") && resolve(getHeight, "avs_get_height_p");
}

FrameServerClient::~FrameServerClient()
{
    deleteEnvironment();
}

bool FrameServerClient::createEnvironment(int version)
{
    deleteEnvironment();
    m_env = createScriptEnvironment(version);
    return m_env && !getError(m_env);
}

QString FrameServerClient::environmentError() const
{
    const char *error = m_env ? getError(m_env) : "no environment";
    return error ? QString::fromUtf8(error) : QString();
}

void FrameServerClient::deleteEnvironment()
{
    setClip(FS_Value{});
    if (m_env)
        deleteScriptEnvironment(m_env);
    m_env = nullptr;
}

void FrameServerClient::setClip(FS_Value value)
{
    if (m_clip)
        releaseClip(m_clip);
    if (m_value.type == FS_TAG_CLIP)
        releaseValueFunction(m_value);
    m_clip = nullptr;
    m_value = value;
    if (value.type == FS_TAG_CLIP)
        m_clip = takeClip(value, m_env);
}

FS_Value FrameServerClient::invoke(const char *name, FS_Value args, const char **names)
{
    return invokeFunction(m_env, name, args, names);
}

void FrameServerClient::releaseValue(FS_Value value)
{
    releaseValueFunction(value);
}

QString FrameServerClient::importScript(const QString &path)
{
    const QByteArray bytes = path.toUtf8();
    FS_Value argument{};
    argument.type = FS_TAG_STRING;
    argument.d.string = bytes.constData();
    const FS_Value result = invokeFunction(m_env, "Import", argument, nullptr);
    if (result.type == FS_TAG_ERROR)
        return QString::fromUtf8(result.d.string);
    if (result.type != FS_TAG_CLIP) {
        releaseValueFunction(result);
        return QStringLiteral("the script returned no clip");
    }
    setClip(result);
    return QString();
}

QString FrameServerClient::applyFilter(const char *name)
{
    FS_Value array{};
    array.type = FS_TAG_ARRAY;
    array.array_size = 1;
    array.d.array = &m_value;
    const FS_Value result = invokeFunction(m_env, name, array, nullptr);
    if (result.type == FS_TAG_ERROR)
        return QString::fromUtf8(result.d.string);
    if (result.type != FS_TAG_CLIP) {
        releaseValueFunction(result);
        return QStringLiteral("%1 returned no clip").arg(QLatin1String(name));
    }
    setClip(result);
    return QString();
}

const FS_VideoInfo *FrameServerClient::videoInfo() const
{
    return m_clip ? getVideoInfo(m_clip) : nullptr;
}

QByteArray FrameServerClient::frameBytes(int n, QString *error)
{
    FS_Frame *frame = getFrame(m_clip, n);
    if (const char *message = clipGetError(m_clip)) {
        if (error)
            *error = QString::fromUtf8(message);
        return QByteArray();
    }
    QByteArray bytes;
    const bool rgb = videoInfo()->pixel_type == FS_CS_BGR32;
    for (const int plane :
         rgb ? QList<int>{FS_PLANAR_Y} : QList<int>{FS_PLANAR_Y, FS_PLANAR_U, FS_PLANAR_V}) {
        const uint8_t *data = getReadPtr(frame, plane);
        const int pitch = getPitch(frame, plane);
        const int rows = getHeight(frame, plane);
        const int rowSize = getRowSize(frame, plane);
        for (int y = 0; y < rows; ++y) {
            const int stored = rgb ? rows - 1 - y : y;
            bytes.append(reinterpret_cast<const char *>(data + qsizetype(stored) * pitch), rowSize);
        }
    }
    releaseVideoFrame(frame);
    return bytes;
}

QString FrameServerClient::frameMd5(int n, QString *error)
{
    const QByteArray bytes = frameBytes(n, error);
    if (bytes.isEmpty())
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
