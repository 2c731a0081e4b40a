/*
 * Loads the frame server library with QLibrary, resolves its entry points into m_fn and wraps one
 * script environment and one current clip. importScript and applyFilter each replace the current
 * clip through setClip, which releases the previous clip and value first, so the client holds one
 * clip reference at a time. frameBytes and frameMd5 read a frame of that clip plane by plane.
 * createEnvironment must come before any import, and deleteEnvironment releases the clip before
 * the environment.
 */
#include "frame_server_client.h"

#include <QCryptographicHash>

FrameServerClient::FrameServerClient(const QString &libraryPath) : m_library(libraryPath)
{
    if (!m_library.load())
        return;
    QString missing;
    // m_loaded takes resolve's result; the text it fills with missing names is not kept.
    m_loaded = m_fn.resolve(m_library, &missing);
}

FrameServerClient::~FrameServerClient()
{
    deleteEnvironment();
}

bool FrameServerClient::createEnvironment(int version)
{
    deleteEnvironment();
    m_env = m_fn.createScriptEnvironment(version);
    // An environment that exists but already reports an error counts as a failure.
    return m_env && !m_fn.getError(m_env);
}

QString FrameServerClient::environmentError() const
{
    const char *error = m_env ? m_fn.getError(m_env) : "no environment";
    return error ? QString::fromUtf8(error) : QString();
}

void FrameServerClient::deleteEnvironment()
{
    // The clip and its value are released while the environment they were taken from still exists.
    setClip(FS_Value{});
    if (m_env)
        m_fn.deleteScriptEnvironment(m_env);
    m_env = nullptr;
}

void FrameServerClient::setClip(FS_Value value)
{
    if (m_clip)
        m_fn.releaseClip(m_clip);
    if (m_value.type == FS_TAG_CLIP)
        m_fn.releaseValue(m_value);
    m_clip = nullptr;
    m_value = value;
    if (value.type == FS_TAG_CLIP)
        m_clip = m_fn.takeClip(value, m_env);
}

FS_Value FrameServerClient::invoke(const char *name, FS_Value args, const char **names)
{
    return m_fn.invoke(m_env, name, args, names);
}

void FrameServerClient::releaseValue(FS_Value value)
{
    m_fn.releaseValue(value);
}

QString FrameServerClient::importScript(const QString &path)
{
    const QByteArray bytes = path.toUtf8();
    FS_Value argument{};
    argument.type = FS_TAG_STRING;
    argument.d.string = bytes.constData();
    const FS_Value result = m_fn.invoke(m_env, "Import", argument, nullptr);
    if (result.type == FS_TAG_ERROR)
        return QString::fromUtf8(result.d.string);
    if (result.type != FS_TAG_CLIP) {
        m_fn.releaseValue(result);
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
    // The current value is passed by address as a one-element argument array, so it must stay
    // alive until invoke returns; setClip replaces it only afterwards.
    array.d.array = &m_value;
    const FS_Value result = m_fn.invoke(m_env, name, array, nullptr);
    if (result.type == FS_TAG_ERROR)
        return QString::fromUtf8(result.d.string);
    if (result.type != FS_TAG_CLIP) {
        m_fn.releaseValue(result);
        return QStringLiteral("%1 returned no clip").arg(QLatin1String(name));
    }
    setClip(result);
    return QString();
}

const FS_VideoInfo *FrameServerClient::videoInfo() const
{
    return m_clip ? m_fn.getVideoInfo(m_clip) : nullptr;
}

QByteArray FrameServerClient::frameBytes(int n, QString *error)
{
    FS_Frame *frame = m_fn.getFrame(m_clip, n);
    if (const char *message = m_fn.clipGetError(m_clip)) {
        if (error)
            *error = QString::fromUtf8(message);
        return QByteArray();
    }
    QByteArray bytes;
    // BGR32 frames are read as one packed plane with rows taken bottom to top: for a 4-row frame,
    // stored rows 3, 2, 1, 0 are appended in that order.
    const bool rgb = videoInfo()->pixel_type == FS_CS_BGR32;
    for (const int plane :
         rgb ? QList<int>{FS_PLANAR_Y} : QList<int>{FS_PLANAR_Y, FS_PLANAR_U, FS_PLANAR_V}) {
        const uint8_t *data = m_fn.getReadPtr(frame, plane);
        const int pitch = m_fn.getPitch(frame, plane);
        const int rows = m_fn.getHeight(frame, plane);
        const int rowSize = m_fn.getRowSize(frame, plane);
        for (int y = 0; y < rows; ++y) {
            const int stored = rgb ? rows - 1 - y : y;
            // Only rowSize bytes of each row are kept and the pitch padding is dropped, so the
            // hash does not depend on the frame server's alignment.
            bytes.append(reinterpret_cast<const char *>(data + qsizetype(stored) * pitch), rowSize);
        }
    }
    m_fn.releaseVideoFrame(frame);
    return bytes;
}

QString FrameServerClient::frameMd5(int n, QString *error)
{
    const QByteArray bytes = frameBytes(n, error);
    if (bytes.isEmpty())
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
