// The main window's side of cutting: planning the cut, splitting the video, extracting the
// kept pieces, re-encoding the edges and cutting the audio.
#include "app/clipwright.h"

#include "analysers/h264_parser.h"
#include "common/helpers.h"
#include "common/message_boxes.h"
#include "runners/mkv_split_caller.h"
#include "runners/mkv_video_extractor.h"
#include "runners/x264_caller.h"

// The planner is rebuilt for each job from the key frames, frame count and frame rate, and its log
// lines go to the info view; the cut records and audio cuts are copied out at once, so later
// stages read the window's copies and not the planner's.
void Clipwright::collectCutList()
{
    m_planner = CutPlanner(m_keyFrames, m_frameCount, m_fps, [this](const QString &line) { addInfo(line); });
    m_planner.collectCutList(m_cutList);
    m_cutRecords = m_planner.cutRecords();
    m_audioCuts = m_planner.audioCuts();
}

void Clipwright::buildTrimsAndVideoParts()
{
    // This reads the cut list that collectCutList gave the same planner, so it has to run after
    // collectCutList; the Matroska parts and trims are then mirrored into the window.
    m_planner.buildTrimsAndVideoParts(m_inputFile);
    m_mkvVideoParts = m_planner.mkvVideoParts();
    m_trimList = m_planner.trimList();
}

void Clipwright::callVideoCutter()
{
    addInfo(tr("Calling video cutter,.."));
    addInfo(QLatin1String(" m_mkvVideoParts:\n") + m_mkvVideoParts.join(QLatin1String("\n ")));
    m_videoSplitter->setKeepIntermediate(keepIntermediate());
    // The final false is what sets this split apart from the audio split in callAudioCutter, which
    // passes true; whether the tool's own intermediates stay follows the same keepIntermediate()
    // choice as the clean-up.
    m_videoSplitter->split(m_inputFile, m_outputFile, m_mkvVideoParts, m_tempFolder, false);
}

// The executor keeps the lists while it works on them; the window mirrors them, since the
// clean-up and the reset go by the window's lists.
void Clipwright::takeExecutorLists()
{
    m_videoFiles = m_executor.videoFiles();
    m_segmentScripts = m_executor.segmentScripts();
    m_extractedVideoFiles = m_executor.extractedVideoFiles();
    m_firstExtractedVideo = m_executor.firstExtractedVideo();
    // Cleared and refilled rather than appended, so the list always matches the executor's calls,
    // one text per call.
    m_encodeCalls.clear();
    for (const CutExecutor::EncodeCall &call : m_executor.encodeCalls())
        m_encodeCalls << call.call.text();
}

void Clipwright::handleSplitFiles()
{
    // A new executor for each job, so no list of an earlier job is left in it; prepare has to come
    // before handleSplitFiles.
    m_executor = CutExecutor([this](const QString &line) { addInfo(line); });
    m_executor.prepare(m_trimList, m_planner.trimFrameCounts(), m_inputFile, m_outputFile, m_tempFolder,
                       m_scanOrder);
    const bool handled = m_executor.handleSplitFiles(m_videoSplitFiles);
    // The lists are mirrored before the result is checked, so that even after a failure the window
    // knows which scripts and files were written.
    takeExecutorLists();
    if (!handled) {
        // A piece without its script would be missing from the output.
        MessageBoxes::critical(this, tr("Error"), m_executor.lastError());
        resetWith(tr("Resetting since the segment scripts could not be written,.."));
        return;
    }
    // Starts the step-by-step extraction; which step comes next is decided by the executor, not by
    // the window.
    extractNextVideo();
}

void Clipwright::extractNextVideo()
{
    const CutExecutor::ExtractStep step = m_executor.extractNextVideo();
    takeExecutorLists();
    // One step per call: extract the next piece, analyse the first extracted video, or, when
    // nothing is left to extract, build one encode call for each segment script and start
    // encoding.
    switch (step.action) {
    case CutExecutor::ExtractStep::ExtractVideo:
        m_videoExtractor->extract(step.file, QString::number(m_videoTrackId), QStringLiteral("264"),
                                  m_tempFolder);
        return;
    case CutExecutor::ExtractStep::AnalyseFirstVideo:
        m_h264Parser->analyse(step.file);
        return;
    case CutExecutor::ExtractStep::Encode:
        // Reads the copy that takeExecutorLists just refreshed; each createX264Call mirrors the
        // lists again.
        for (const QString &script : qAsConst(m_segmentScripts))
            createX264Call(script);
        encodeNextFile();
        return;
    }
}

bool Clipwright::createAvisynthSkript(const QString &source, const QString &lastLine)
{
    const bool created = m_executor.createAvisynthSkript(source, lastLine);
    takeExecutorLists();
    // On failure the box is shown here and the caller only gets false; what to do next is the
    // caller's choice.
    if (!created)
        MessageBoxes::critical(this, tr("Error"), m_executor.lastError());
    return created;
}

EncoderSettings Clipwright::encoderSettings() const
{
    // Collects the per-job stream and encoder values in one struct, so the executor gets each
    // encode's settings as a single value.
    EncoderSettings settings;
    settings.profileLevel = m_profileLevel;
    settings.x264Settings = m_x264Settings;
    settings.cabac = m_cabac;
    settings.refFrames = m_refFrames;
    settings.scanOrder = m_scanOrder;
    settings.weightedP = m_weightedP;
    settings.weightedB = m_weightedB;
    settings.bFrames = m_bFrames;
    settings.qpMin = m_qpMin;
    settings.chromaOffset = m_chromaOffset;
    settings.minKeyInt = m_minKeyInt;
    settings.maxKeyInt = m_maxKeyInt;
    settings.averageKeyFrameDistance = m_averageKeyFrameDistance;
    settings.fps = m_fps;
    settings.aspectRatio = m_aspectRatio;
    return settings;
}

void Clipwright::createX264Call(const QString &script)
{
    m_executor.createX264Call(script, encoderSettings());
    takeExecutorLists();
}

void Clipwright::encodeNextFile()
{
    CutExecutor::EncodeCall call;
    // False when no encode call is left, which ends the video work and moves on to the audio.
    const bool next = m_executor.takeNextEncodeCall(&call);
    takeExecutorLists();
    if (!next) {
        callAudioCutter();
        return;
    }
    m_x264Caller->encode(call.call, call.frames);
}

void Clipwright::callAudioCutter()
{
    // An empty audio format stands for a source without an audio track.
    if (m_audioFormat.isEmpty()) {
        // mkvmerge refuses a cut without any track; a source without audio goes on without one.
        addInfo(QLatin1String(" ") + tr("no audio track, nothing to cut,.."));
        startSubtitleStage();
        return;
    }
    addInfo(tr("Calling audio cutter,.."));
    // The name is set before the split starts, so deleteFiles can remove this file later.
    m_audioFile = MkvSplitCaller::audioCutFile(m_outputFile, m_tempFolder);
    m_audioSplitter->setKeepIntermediate(keepIntermediate());
    m_audioSplitter->split(m_inputFile, m_outputFile, m_audioCuts, m_tempFolder, true);
}
