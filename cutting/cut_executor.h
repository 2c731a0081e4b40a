#pragma once

#include "cutting/encoder_settings.h"
#include "cutting/info_sink.h"
#include "runners/tool_call.h"

#include <QCoreApplication>
#include <QMap>
#include <QStringList>

// Carries a planned cut through the stages after the video split: sorts the split
// pieces into kept ones (raw video extracted) and ones to re-encode (segment script),
// builds the x264 calls and hands them out one at a time.
class CutExecutor
{
    Q_DECLARE_TR_FUNCTIONS(CutExecutor)

public:
    struct ExtractStep
    {
        enum Action
        {
            ExtractVideo,
            AnalyseFirstVideo,
            Encode
        };
        Action action = Encode;
        QString file;    // ExtractVideo: the piece; AnalyseFirstVideo: the first raw video
        QString rawFile; // ExtractVideo: the raw ".264" the extraction writes
    };
    struct EncodeCall
    {
        ToolCall call;
        QString script;
        QString outputFile;
        int frames = -1; // frames the script serves, what x264 must encode
    };

    explicit CutExecutor(InfoSink info = InfoSink());

    // Starts a job: trim list and frame counts of the plan, and the paths of the job.
    void prepare(const QMap<QString, QString> &trimList, const QMap<QString, int> &trimFrameCounts,
                 const QString &inputFile, const QString &outputFile, const QString &tempFolder,
                 const QString &scanOrder);

    // Piece name of a file written by the video split.
    QString pieceNameOf(const QString &splitFile) const;

    // Classifies the split pieces; false (see lastError()) when a segment script could
    // not be written or a planned piece is missing, which would lose frames.
    bool handleSplitFiles(const QStringList &videoSplitFiles);
    // The next step of the extraction loop.
    ExtractStep extractNextVideo();

    bool createAvisynthSkript(const QString &source, const QString &lastLine);
    void createX264Call(const QString &script, const EncoderSettings &settings);
    // An x264 call for every segment script, in order.
    void createX264Calls(const EncoderSettings &settings);
    // Takes the next call out of the queue; false when none is left.
    bool takeNextEncodeCall(EncodeCall *call);

    QString lastError() const { return m_lastError; }
    QStringList videoFiles() const { return m_videoFiles; }
    QStringList segmentScripts() const { return m_segmentScripts; }
    QStringList extractedVideoFiles() const { return m_extractedVideoFiles; }
    QString firstExtractedVideo() const { return m_firstExtractedVideo; }
    QList<EncodeCall> encodeCalls() const { return m_encodeCalls; }

private:
    void info(const QString &line) const;

    InfoSink m_info;
    QMap<QString, QString> m_trimList;
    QMap<QString, int> m_trimFrameCounts;
    QString m_inputFile;
    QString m_outputFile;
    QString m_tempFolder;
    QString m_scanOrder;

    QStringList m_videoFiles;
    QStringList m_filesToExtract;
    QStringList m_extractedVideoFiles;
    QString m_firstExtractedVideo;
    QStringList m_segmentScripts;
    QMap<QString, int> m_scriptFrames;
    QList<EncodeCall> m_encodeCalls;
    QString m_lastError;
};
