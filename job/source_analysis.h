#pragma once

#include "common/source_info.h"
#include "job/stage_result.h"

#include <QObject>

class MediaInfoAnalyser;
class MessageSink;
class MkvInfoSourceAnalyser;
class MkvTimeExtractor;
class TaskGroup;
class ToolRunner;

// Finds out what a source holds: mkvinfo (tracks, frames, key frames), MediaInfo (coding
// properties) and, for a VFR source, its time codes. Used by the window before the cut view
// and by the cut job when it runs without one.
class SourceAnalysis : public QObject
{
    Q_OBJECT

public:
    explicit SourceAnalysis(MessageSink &sink, QObject *parent = nullptr);
    ~SourceAnalysis() override;

    // workFolder: where the time codes of a VFR source go.
    void start(const QString &source, const QString &workFolder);
    void abort();
    const SourceInfo &info() const { return m_info; }
    // After a failure: the source itself cannot be cut, rather than a tool failing.
    bool sourceRefused() const { return m_sourceRefused; }
    // Why the video of an analysed source cannot be cut right (its codec, sample format or
    // coding); empty when it can.
    static QString formatRefusal(const SourceInfo &source);
    // The tracks of source that a cut cannot carry into its output, each with the reason; the
    // video track cut and every audio and text or bitmap subtitle track are carried.
    static QList<QPair<SourceTrack, QString>> uncarriedTracks(const SourceInfo &source);
    // "track 2 (video, V_MPEG4/ISO/AVC, "name")" for messages.
    static QString trackText(const SourceTrack &track);

signals:
    // What it is doing, for a status line.
    void step(const QString &text);
    void finished(const StageResult &result);

private:
    // Each tool's end judged: the analysis goes on, or ends with the result.
    StageResult mkvInfoFinished(int state);
    StageResult mediaInfoFinished(int state);
    StageResult timeCodesFinished(int state);
    void reportVideo();
    void reportCoding();

    MessageSink &m_sink;
    MkvInfoSourceAnalyser *m_mkvInfo;
    MediaInfoAnalyser *m_mediaInfo;
    MkvTimeExtractor *m_timeExtractor;
    TaskGroup *m_steps = nullptr;
    SourceInfo m_info;
    QString m_workFolder;
    bool m_sourceRefused = false;
};
