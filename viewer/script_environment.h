#pragma once

#include "frameserver.h"
#include "viewer/frame_server_functions.h"

#include <QByteArray>
#include <QImage>
#include <QLibrary>
#include <QString>

// One script environment of the frame server library, which is loaded at run time and
// stays loaded: creates the environment, imports a script, applies filters to the
// script's value and fetches frames of its clip as upright images. Failures of the
// library arrive as error values and come back as false plus the library's message.
class ScriptEnvironment
{
public:
    explicit ScriptEnvironment(const QString &libraryPath);
    ~ScriptEnvironment();
    ScriptEnvironment(const ScriptEnvironment &) = delete;
    ScriptEnvironment &operator=(const ScriptEnvironment &) = delete;

    // Loads the library unless it is loaded already; errorText gets the loader's reason.
    bool loadLibrary(QString *errorText);
    // Resolves the library's functions; missing gets the first one it lacks.
    bool resolveFunctions(QString *missing);
    // Creates the environment for the given interface version.
    bool create(int version, QString *errorText);

    bool versionString(QString *version, QString *errorText);
    // Imports a script; its value becomes the current value.
    bool importScript(const QByteArray &path, QString *errorText);
    // Applies a one-argument filter to the current value; the result becomes the current value.
    bool invokeFilter(const QByteArray &name, QString *errorText);
    // The current value is defined (not void) / holds a clip.
    bool hasValue() const;
    bool hasClip() const;
    // Takes the clip of the current value and copies its video information.
    bool grabClip(FS_VideoInfo *info, QString *errorText);
    // Frame n of the clip, upright, as 32-bit RGB. Like the classic frame server, a frame
    // number beyond the clip gives its last frame. Null image plus errorText on failure.
    QImage frame(int n, QString *errorText);

    static bool isRgb(const FS_VideoInfo &info);
    static bool isYv12(const FS_VideoInfo &info);
    static bool isYuy2(const FS_VideoInfo &info);
    static bool isYuv(const FS_VideoInfo &info);

private:
    static FS_Value integerValue(int value);
    // Takes an owned result: keeps it as the current value, or returns false with its message.
    bool keepResult(const FS_Value &result, QString *errorText);
    void releaseClip();

    QLibrary m_library;
    FrameServerFunctions m_fn;
    FS_Environment *m_env = nullptr;
    FS_Value m_result;
    FS_Clip *m_clip = nullptr;
    FS_VideoInfo m_info{};
};
