#pragma once

#include "frameserver.h"
#include "viewer/viewer_end.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class ScriptEnvironment;

Q_DECLARE_METATYPE(FS_VideoInfo)

// The viewer's frame server client. It lives on a thread of its own and owns the script
// environment and its clip, so every call into the frame server (opening a script, which indexes
// the source, and decoding) runs there, one at a time, and the GUI never waits for one. Requests
// arrive as queued calls; a frame request that a newer one has overtaken is skipped unseen.
class FrameWorker : public QObject
{
    Q_OBJECT

public:
    explicit FrameWorker(const QString &libraryPath);
    ~FrameWorker() override;

    // Any thread: serial becomes the newest frame request; queued older ones are skipped.
    void supersede(quint64 serial) { m_latest.store(serial); }
    // Any thread: everything still queued is skipped (the viewer is going away).
    void stop() { m_stopped.store(true); }
    // Frames decoded so far (any thread).
    int decodeCount() const { return m_decodes.load(); }

    // Lets a thread that may still be busy (indexing cannot be interrupted) finish on its own; the
    // application waits for it when it ends, so the frame server is never torn down under it.
    static void retire(QThread *thread);

    // Worker thread: loads the library and creates a fresh environment.
    void createEnvironment(int openId);
    // Worker thread: imports the script, converts its clip to RGB (and draws the frame
    // information on it when asked) and takes the clip.
    void openScript(int openId, const QByteArray &path, bool applyFFInfo);
    // Worker thread: drops clip and environment.
    void close();
    // Worker thread: decodes frame n, stretched by aspectRatio, unless a newer request came in.
    void decode(int n, quint64 serial, double aspectRatio);

signals:
    // A line for the log, in the order the steps happen.
    void info(const QString &text);
    void environmentCreated(int openId);
    void opened(int openId, const FS_VideoInfo &info);
    // Why the open failed; environmentKept tells whether one stays.
    void openFailed(int openId, ViewerEnd reason, bool environmentKept);
    // A null image when the frame could not be decoded.
    void frameDecoded(quint64 serial, int n, const QImage &image);

private:
    bool fail(int openId, ViewerEnd reason);
    bool grabClipInfos(int openId);
    bool invokeFilter(const QByteArray &name);

    const QString m_libraryPath;
    std::unique_ptr<ScriptEnvironment> m_env;
    FS_VideoInfo m_videoInfo{};
    std::atomic<quint64> m_latest{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_decodes{0};
};
