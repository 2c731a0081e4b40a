#pragma once

#include "analysers/mkv_info_summary.h"
#include "analysers/mkv_track_headers.h"
#include "analysers/tool_analyser.h"
#include "common/mkv_identification.h"
#include "common/source_info.h"
#include "runners/tool_call.h"

// Reads a Matroska source with mkvinfo: first the track headers (exact frame duration, track
// names, languages and flags, the segment's duration), then the summary with one line per frame
// (video track, frame count, key frames); then mkvmerge's identification (every track, whole names). Progress
// is the share of the duration listed so far.
class MkvInfoSourceAnalyser : public ToolAnalyser
{
    Q_OBJECT

public:
    explicit MkvInfoSourceAnalyser(QObject *parent = nullptr);

    // Starts an analysis; one still running is dropped without a further signal.
    void analyse(const QString &input);
    ToolCall createCall(const QString &input) const;
    // The listing of the headers up to the first cluster (no frame lines).
    ToolCall createTrackHeaderCall(const QString &input) const;
    // mkvmerge's identification, for every track and the whole title and names.
    ToolCall createIdentificationCall(const QString &input) const;
    // After finished(0): path, video track, codec, frames, rate, key frames, audio and subtitle
    // tracks. The audio formats already in info are kept. Does nothing after a failed run.
    void fill(SourceInfo *info) const;
    // After finished(-1): the file itself cannot be cut (no Matroska file, no video), as opposed
    // to mkvinfo failing.
    bool sourceUnusable() const { return m_sourceUnusable; }

private:
    int refuse(const QString &reason);
    void fillFrameTimes(SourceInfo *info, qint64 defaultDurationNs) const;

    enum class Stage
    {
        TrackHeaders,
        Summary,
        Identification
    };

    void readLine(const QString &line) override;
    void chunkRead() override;
    int analysisResult(int exitCode) override;
    int headersRead(int exitCode);
    int summaryRead(int exitCode);
    int identificationRead(int exitCode);
    // A complaint of mkvinfo on standard output: logged, the first one kept for the failure line.
    void toolMessage(const QString &line);

    Stage m_stage = Stage::TrackHeaders;
    QString m_input;
    QStringList m_headerLines;
    MkvTrackHeaders m_headers;
    MkvInfoSummary m_summary;
    QByteArray m_json;
    MkvIdentification m_identification;
    QString m_firstMessage;
    bool m_notMatroska = false;
    int m_percent = -1;
    bool m_done = false;
    bool m_sourceUnusable = false;
};
