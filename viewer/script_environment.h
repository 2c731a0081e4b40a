#pragma once

#include "frameserver.h"
#include "viewer/frame_server_functions.h"

#include <QByteArray>
#include <QImage>
#include <QLibrary>
#include <QString>

#include <optional>

// One script environment of the frame server library, which is loaded at run time and
// stays loaded: creates the environment, imports a script, applies filters to the
// script's value and fetches frames of its clip as upright images. Failures of the
// library arrive as error values and come back as a ScriptResult with the library's message.

// What a step of the library gives: its value, or the reason it failed (which may be empty).
template <typename T> struct ScriptResult
{
    std::optional<T> value;
    QString error;

    explicit operator bool() const { return value.has_value(); }
    static ScriptResult failure(const QString &reason = QString()) { return {std::nullopt, reason}; }
};
// A step without a value: true when done.
using ScriptStep = ScriptResult<bool>;
inline const ScriptStep stepDone{true, QString()};

class ScriptEnvironment
{
public:
    explicit ScriptEnvironment(const QString &libraryPath);
    ~ScriptEnvironment();
    ScriptEnvironment(const ScriptEnvironment &) = delete;
    ScriptEnvironment &operator=(const ScriptEnvironment &) = delete;

    // Loads the library unless it is loaded already; a failure carries the loader's reason.
    ScriptStep loadLibrary();
    // Resolves the library's functions; a failure names the first one it lacks.
    ScriptStep resolveFunctions();
    // Creates the environment for the given interface version.
    ScriptStep create(int version);

    ScriptResult<QString> versionString();
    // Imports a script; its value becomes the current value.
    ScriptStep importScript(const QByteArray &path);
    // Applies a one-argument filter to the current value; the result becomes the current value.
    ScriptStep invokeFilter(const QByteArray &name);
    // The current value is defined (not void) / holds a clip.
    bool hasValue() const;
    bool hasClip() const;
    // Takes the clip of the current value; its video information.
    ScriptResult<FS_VideoInfo> grabClip();
    // Frame n of the clip, upright, as 32-bit RGB. Like the classic frame server, a frame
    // number beyond the clip gives its last frame.
    ScriptResult<QImage> frame(int n);

    static bool isRgb(const FS_VideoInfo &info);
    static bool isYv12(const FS_VideoInfo &info);
    static bool isYuy2(const FS_VideoInfo &info);
    static bool isYuv(const FS_VideoInfo &info);

private:
    static FS_Value integerValue(int value);
    // Takes an owned result: keeps it as the current value, or fails with its message.
    ScriptStep keepResult(const FS_Value &result);
    void releaseClip();

    QLibrary m_library;
    FrameServerFunctions m_fn;
    FS_Environment *m_env = nullptr;
    FS_Value m_result;
    FS_Clip *m_clip = nullptr;
    FS_VideoInfo m_info{};
};
