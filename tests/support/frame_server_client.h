#pragma once

#include "frameserver.h"
#include "viewer/frame_server_functions.h"

#include <QByteArray>
#include <QLibrary>
#include <QString>

// The frame server's C interface loaded at run time with QLibrary, as the viewer does, with helpers
// for tests: import a script, read clip properties and hash frames like ffmpeg's framemd5.
class FrameServerClient
{
public:
    explicit FrameServerClient(const QString &libraryPath);
    ~FrameServerClient();
    FrameServerClient(const FrameServerClient &) = delete;
    FrameServerClient &operator=(const FrameServerClient &) = delete;

    bool isLoaded() const { return m_loaded; }
    QString loadError() const { return m_library.errorString(); }

    // Environment lifetime; the client keeps one at a time.
    bool createEnvironment(int version = FS_MAX_INTERFACE_LEVEL);
    QString environmentError() const;
    void deleteEnvironment();
    FS_Environment *environment() const { return m_env; }

    // Import a script; on success the clip is kept as current clip. Returns the error text ("" = fine).
    QString importScript(const QString &path);
    // Invoke a function on the current clip (one-element array), replacing it on success.
    QString applyFilter(const char *name);
    FS_Value invoke(const char *name, FS_Value args, const char **names = nullptr);
    void releaseValue(FS_Value value);

    FS_Clip *clip() const { return m_clip; }
    const FS_VideoInfo *videoInfo() const;

    // MD5 (hex) of frame n's planes without padding: Y, U, V for YV12, the packed rows top-down for RGB.
    // Empty with *error set when the frame server reports an error.
    QString frameMd5(int n, QString *error = nullptr);
    // The raw bytes of frame n as MD5 hashes them.
    QByteArray frameBytes(int n, QString *error = nullptr);

    // Resolved entry points, for tests that drive the interface directly.
    const FrameServerFunctions &functions() const { return m_fn; }

private:
    void setClip(FS_Value value);

    QLibrary m_library;
    FrameServerFunctions m_fn;
    bool m_loaded = false;
    FS_Environment *m_env = nullptr;
    FS_Value m_value{};
    FS_Clip *m_clip = nullptr;
};
