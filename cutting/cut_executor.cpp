/*
 * Holds one cut job's state between the stages that follow the video split. prepare sets the job
 * and clears every list; handleSplitFiles then sends each split piece with a trim value other than
 * KEEP to a segment script and queues the others for raw extraction. extractNextVideo is called
 * repeatedly, taking one queued piece per call, until it answers AnalyseFirstVideo or Encode;
 * createX264Calls then queues one x264 call per script in script order, and takeNextEncodeCall
 * hands them out first in, first out. videoFiles lists the kept pieces, each replaced by its raw
 * file once extracted, followed by the encode outputs.
 */
#include "cutting/cut_executor.h"

#include "common/helpers.h"
#include "cutting/segment_script.h"
#include "cutting/x264_call_builder.h"
#include "runners/tool_locator.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

// Frames the saved script text in the log.
const QString s_separatorLine = QStringLiteral("   ----------------------------");

} // namespace

// An empty sink silences all log lines; info() checks it before each call.
CutExecutor::CutExecutor(InfoSink info) : m_info(std::move(info)) {}

void CutExecutor::info(const QString &line) const
{
    if (m_info)
        m_info(line);
}

// Clearing every per-job list lets one executor run job after job.
void CutExecutor::prepare(const QMap<QString, QString> &trimList, const QMap<QString, int> &trimFrameCounts,
                          const QString &inputFile, const QString &outputFile, const QString &tempFolder,
                          const QString &scanOrder)
{
    m_trimList = trimList;
    m_trimFrameCounts = trimFrameCounts;
    m_inputFile = inputFile;
    m_outputFile = outputFile;
    m_tempFolder = tempFolder;
    m_scanOrder = scanOrder;
    m_videoFiles.clear();
    m_filesToExtract.clear();
    m_extractedVideoFiles.clear();
    m_firstExtractedVideo.clear();
    m_segmentScripts.clear();
    m_scriptFrames.clear();
    m_encodeCalls.clear();
    m_lastError.clear();
}

// The input itself, or a file named like the output, stands for the whole input. Otherwise the
// piece name is the input's base name, "_cut_" and the part of the file name after its last '-': a
// name ending "-003.mkv" adds "003.mkv". A name without '-' is appended whole.
QString CutExecutor::pieceNameOf(const QString &splitFile) const
{
    if (splitFile == m_inputFile || fileNameOf(splitFile) == fileNameOf(m_outputFile))
        return m_inputFile;
    QString name = fileNameOf(splitFile);
    name.remove(0, name.lastIndexOf(QLatin1Char('-')) + 1);
    return baseNameOf(m_inputFile) + QLatin1String("_cut_") + name;
}

bool CutExecutor::handleSplitFiles(const QStringList &videoSplitFiles)
{
    m_videoFiles.clear();
    m_filesToExtract.clear();
    m_extractedVideoFiles.clear();
    info(QStringLiteral("handling split files,..."));

    // Names the split wrote, checked against the plan once all files are sorted.
    QSet<QString> seen;
    for (const QString &file : videoSplitFiles) {
        const QString name = pieceNameOf(file);
        seen.insert(name);
        const QString trim = m_trimList.value(name);
        info(QLatin1String(" ") + tr("trim value for %1: %2").arg(name == m_inputFile ? file : name, trim));
        // Only an empty trim or KEEP sends a piece to extraction; any other trim text becomes the
        // last line of a segment script.
        if (!trim.isEmpty() && trim != QLatin1String("KEEP")) {
            if (!createAvisynthSkript(file, trim))
                return false;
            // Keyed by the script just appended, which exists because createAvisynthSkript
            // returned true; -1 when the plan gives no count for the piece.
            m_scriptFrames[m_segmentScripts.last()] = m_trimFrameCounts.value(name, -1);
            continue;
        }
        info(QLatin1String(" ") + tr("adding %1 to be reencoded").arg(file));
        m_videoFiles << file;
        m_filesToExtract << file;
    }
    // Every planned piece must have come from the split; a missing one stops the job before any
    // frames are lost.
    for (auto it = m_trimList.cbegin(); it != m_trimList.cend(); ++it) {
        if (!seen.contains(it.key())) {
            m_lastError = tr("The video split did not write the piece %1.").arg(it.key());
            info(m_lastError);
            return false;
        }
    }
    return true;
}

CutExecutor::ExtractStep CutExecutor::extractNextVideo()
{
    ExtractStep step;
    if (m_filesToExtract.isEmpty()) {
        // Once the queue is empty, each call answers the same: AnalyseFirstVideo while any piece
        // was extracted, else Encode.
        step.action = m_firstExtractedVideo.isEmpty() ? ExtractStep::Encode : ExtractStep::AnalyseFirstVideo;
        step.file = m_firstExtractedVideo;
        return step;
    }
    const QString file = m_filesToExtract.takeFirst();
    QString name = fileNameOf(file);
    // The extension is stripped, so "movie-002.mkv" becomes "movie-002.264" in the temp folder; a
    // name without a dot is kept whole.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    const QString raw =
        QDir::toNativeSeparators(m_tempFolder + QDir::separator() + name + QLatin1String(".264"));
    if (m_firstExtractedVideo.isEmpty())
        m_firstExtractedVideo = raw;
    m_extractedVideoFiles << raw;
    // Later stages then use the raw file in place of the piece.
    const int index = m_videoFiles.indexOf(file);
    if (index >= 0)
        m_videoFiles[index] = raw;
    step.action = ExtractStep::ExtractVideo;
    step.file = file;
    step.rawFile = raw;
    return step;
}

// False with lastError set when the source plugin is missing, SegmentScript::lines gives no lines
// or the file cannot be saved; only on success is the path appended to the scripts.
bool CutExecutor::createAvisynthSkript(const QString &source, const QString &lastLine)
{
    info(QLatin1String(" ") + tr("createAvisynthSkript(%1, %2)").arg(source, lastLine));
    const QString scriptPath = SegmentScript::pathFor(source, m_tempFolder);
    info(QLatin1String("  ") + tr("Avisynth file name: %1").arg(scriptPath));

    const QString plugin = QDir::toNativeSeparators(ToolLocator::sourcePlugin());
    if (plugin.isEmpty() || !QFileInfo::exists(plugin)) {
        m_lastError = tr("Couldn't find avisynth plugins,..");
        return false;
    }
    const QStringList lines = SegmentScript::lines(source, lastLine, m_scanOrder, plugin, &m_lastError);
    if (lines.isEmpty())
        return false;
    const QString text = lines.join(QLatin1Char('\n'));
    if (saveTextFile(text, scriptPath) != 0) {
        m_lastError = tr("createAvisynthSkript: Couldn't create(%1)").arg(scriptPath);
        return false;
    }
    info(QLatin1String("  ") + tr("Saved avisynth script:"));
    info(s_separatorLine);
    info(lines.at(2));
    info(text);
    info(s_separatorLine);
    info(QLatin1String("  ") + tr("to: %1").arg(scriptPath));
    m_segmentScripts << scriptPath;
    return true;
}

void CutExecutor::createX264Call(const QString &script, const EncoderSettings &settings)
{
    info(QLatin1String(" ") + tr("creating x264 reencode call for: %1").arg(script));
    EncodeCall encode;
    encode.call = X264CallBuilder::createX264Call(script, settings);
    encode.script = script;
    encode.outputFile = X264CallBuilder::outputFileFor(script);
    // The frame count handleSplitFiles stored for this script, -1 when it has none.
    encode.frames = m_scriptFrames.value(script, -1);
    // Encode outputs follow the kept pieces in the video file list.
    m_videoFiles << encode.outputFile;
    info(QLatin1String(" -> ") + tr("x264 call: %1").arg(encode.call.text()));
    m_encodeCalls << encode;
}

void CutExecutor::createX264Calls(const EncoderSettings &settings)
{
    for (const QString &script : qAsConst(m_segmentScripts))
        createX264Call(script, settings);
}

bool CutExecutor::takeNextEncodeCall(EncodeCall *call)
{
    if (m_encodeCalls.isEmpty()) {
        info(tr("Finished all the video reencoding,..."));
        return false;
    }
    info(tr("encoding next file,..."));
    *call = m_encodeCalls.takeFirst();
    return true;
}
