/*
 * Analyses a Matroska source in three tool runs chained through analysisResult(): mkvinfo's
 * track-header listing, then mkvinfo's -s summary, then mkvmerge's JSON identification. m_stage
 * tells readLine() how to treat output and tells analysisResult() which check to run. Each stage
 * that succeeds starts the next call and returns NextCall, and any failure ends the chain. Faults
 * of the source itself go through refuse(), which also marks the source unusable. fill() writes
 * the headers, frame list and names into a SourceInfo only after all three stages succeed.
 */
#include "analysers/mkv_info_source_analyser.h"

#include "runners/tool_locator.h"
#include "runners/tool_run.h"
#include <QFileInfo>
#include <QHash>

namespace {

// Bounds what a damaged or hostile file can make us keep of the header listing.
constexpr int maxHeaderLines = 100000;
// A 16 MiB cap on the JSON text kept from mkvmerge.
constexpr int maxJsonBytes = 16 * 1024 * 1024;

} // namespace

MkvInfoSourceAnalyser::MkvInfoSourceAnalyser(QObject *parent)
    : ToolAnalyser(QStringLiteral("mkvinfo"), parent)
{
    setObjectName(QStringLiteral("MkvInfoSourceAnalyser"));
}

ToolCall MkvInfoSourceAnalyser::createCall(const QString &input) const
{
    ToolCall call(ToolLocator::executable(ToolLocator::mkvinfo()));
    // mkvinfo 74 knows no plain "en"; its English is "en_US".
    call.add(QStringLiteral("--ui-language"));
    call.add(QStringLiteral("en_US"));
    // Unlike the header call, this one adds -s, whose output MkvInfoSummary reads.
    call.arguments << QStringLiteral("-s");
    call.display << QStringLiteral(" -s");
    call.addPath(input);
    return call;
}

ToolCall MkvInfoSourceAnalyser::createTrackHeaderCall(const QString &input) const
{
    ToolCall call(ToolLocator::executable(ToolLocator::mkvinfo()));
    call.add(QStringLiteral("--ui-language"));
    call.add(QStringLiteral("en_US"));
    call.addPath(input);
    return call;
}

ToolCall MkvInfoSourceAnalyser::createIdentificationCall(const QString &input) const
{
    return mkvIdentificationCall(input);
}

void MkvInfoSourceAnalyser::analyse(const QString &input)
{
    m_input = input;
    // Every stage's buffers are reset, since each analysis starts again at the header stage.
    m_stage = Stage::TrackHeaders;
    m_headerLines.clear();
    m_headers = MkvTrackHeaders();
    m_summary = MkvInfoSummary();
    m_json.clear();
    m_identification = MkvIdentification();
    m_firstMessage.clear();
    m_notMatroska = false;
    m_sourceUnusable = false;
    m_percent = -1;
    m_done = false;
    startCall(QLatin1Char(' ') + tr("MkvInfoAnalyser track header call: "), createTrackHeaderCall(input));
}

void MkvInfoSourceAnalyser::toolMessage(const QString &line)
{
    // This message, wherever it appears, marks the input as not Matroska, which headersRead()
    // checks before the exit code.
    if (line.contains(QLatin1String("No EBML head found")))
        m_notMatroska = true;
    // Only the first message is kept for failure texts, but every message is still noted and
    // echoed.
    if (m_firstMessage.isEmpty())
        m_firstMessage = line;
    if (line.startsWith(QLatin1String("Warning:")))
        noteWarning(line);
    else
        noteError(line);
    emit sendInfos(QStringLiteral("  ") + line);
}

void MkvInfoSourceAnalyser::readLine(const QString &rawLine)
{
    // Line breaks inside the JSON's strings are escaped: its lines join back into the document.
    if (m_stage == Stage::Identification) {
        // Each line is kept with its newline restored until the buffer reaches the cap. The last
        // line added can carry it past the cap.
        if (m_json.size() < maxJsonBytes)
            m_json += rawLine.toUtf8() + '\n';
        return;
    }
    const QString line = rawLine.trimmed();
    if (line.isEmpty())
        return;
    if (m_stage == Stage::TrackHeaders) {
        // At the header stage, only tree lines starting with + or | belong to the listing; any
        // other non-empty line is a tool message.
        if (line.startsWith(QLatin1Char('+')) || line.startsWith(QLatin1Char('|'))) {
            // Lines past the cap are dropped silently, so a huge listing is parsed cut short.
            if (m_headerLines.size() < maxHeaderLines)
                m_headerLines << line;
        } else {
            toolMessage(line);
        }
        return;
    }
    // At the summary stage, a line counts as a message only when the summary parser recorded a new
    // error for it.
    const int errorsBefore = m_summary.errors.size();
    m_summary.addLine(line);
    if (m_summary.errors.size() > errorsBefore)
        toolMessage(line);
}

void MkvInfoSourceAnalyser::chunkRead()
{
    // Progress needs a positive duration from the headers and a timestamp already seen; otherwise
    // nothing is sent.
    if (m_stage != Stage::Summary || m_headers.durationNs <= 0 || m_summary.lastTimestampNs < 0)
        return;
    // Example: a last timestamp of 30 s in a 120 s file gives 25. Values past the duration clamp
    // to 100. A signal goes out only when the whole percent changes.
    const int percent = int(qMin<qint64>(100, m_summary.lastTimestampNs * 100 / m_headers.durationNs));
    if (percent == m_percent)
        return;
    m_percent = percent;
    emit progress(percent);
}

int MkvInfoSourceAnalyser::analysisResult(int exitCode)
{
    switch (m_stage) {
    case Stage::TrackHeaders:
        return headersRead(exitCode);
    case Stage::Summary:
        return summaryRead(exitCode);
    case Stage::Identification:
        break;
    }
    // Reached only from the Identification case.
    return identificationRead(exitCode);
}

int MkvInfoSourceAnalyser::refuse(const QString &reason)
{
    m_sourceUnusable = true;
    return fail(reason);
}

int MkvInfoSourceAnalyser::headersRead(int exitCode)
{
    // Checked before the exit code, so a non-Matroska input is refused as unusable rather than
    // reported as a tool failure.
    if (m_notMatroska)
        return refuse(tr("not a Matroska file: %1").arg(m_input));
    if (exitCode != 0)
        return fail(exitFailure(exitCode, m_firstMessage));
    // The header lines are joined and parsed once, then freed.
    m_headers = MkvTrackHeaders::parse(m_headerLines.join(QLatin1Char('\n')));
    m_headerLines.clear();
    // A damaged file is the source's fault, said now rather than by some later stage.
    const QString damage = m_headers.damage(m_input, QFileInfo(m_input).size());
    if (!damage.isEmpty())
        return refuse(damage);
    // A file whose headers have no video track is refused before the longer frame listing runs.
    if (!m_headers.firstOfType(QStringLiteral("video")))
        return refuse(tr("no video track in %1").arg(m_input));

    m_stage = Stage::Summary;
    // Messages from the header run must not count against the summary run.
    m_firstMessage.clear();
    startCall(tr("MkvInfoAnalyser call: "), createCall(m_input), false);
    return NextCall;
}

int MkvInfoSourceAnalyser::summaryRead(int exitCode)
{
    if (exitCode != 0)
        return fail(exitFailure(exitCode, m_firstMessage));
    // A frame list that mkvinfo could not read to the end is no ground for cutting.
    if (!m_firstMessage.isEmpty())
        return fail(tr("mkvinfo could not read %1: %2").arg(m_input, m_firstMessage));
    m_summary.finish();
    // The summary may still find no video track even though the headers listed one.
    if (m_summary.videoTrack < 0)
        return refuse(tr("no video track in %1").arg(m_input));
    // Completes the summary's subtitle and audio tracks from the header listing.
    m_headers.complete(&m_summary.subtitleTracks);
    m_headers.complete(&m_summary.audioTracks);

    emit sendInfos(QLatin1Char(' ') + tr("video track number: %1").arg(m_summary.videoTrackId));
    emit sendInfos(m_summary.trackText);
    emit sendInfos(tr("MkvInfo detected %1 frames %2 of them are key frames")
                       .arg(m_summary.frameCount)
                       .arg(m_summary.keyFrames.size()));
    m_stage = Stage::Identification;
    m_firstMessage.clear();
    startCall(tr("MkvMerge identification call: "), createIdentificationCall(m_input), false);
    return NextCall;
}

int MkvInfoSourceAnalyser::identificationRead(int exitCode)
{
    // The JSON carries mkvmerge's own errors and warnings.
    m_identification = MkvIdentification::parse(m_json);
    m_json.clear();
    for (const QString &line : qAsConst(m_identification.errors))
        noteError(line);
    for (const QString &line : qAsConst(m_identification.warnings))
        noteWarning(line);
    // mkvmerge -J exits 0 for a file it reads (1 with warnings).
    if (exitCode != 0 && exitCode != 1)
        return fail(tr("mkvmerge failed (exit code %1)").arg(exitCode) +
                    (result().errors.isEmpty() ? QString() : QLatin1String(": ") + result().errors.last()));
    // valid is false when the JSON held no track array.
    if (!m_identification.valid)
        return fail(tr("mkvmerge could not identify the tracks of %1").arg(m_input));
    // Only here does fill() become active.
    m_done = true;
    return 0;
}

void MkvInfoSourceAnalyser::fillFrameTimes(SourceInfo *info, qint64 defaultDurationNs) const
{
    // The summary's frame timestamps, in nanoseconds.
    const QList<qint64> &stamps = m_summary.frameTimesNs;
    info->frameTimesNs.clear();
    info->videoEndNs = -1;
    if (stamps.isEmpty())
        return;
    // The most common distance between frames stands for a rate that the track does not state.
    QHash<qint64, int> distances;
    // Counts each gap between neighbouring stamps. Example: 0, 40, 80 and 120 ms give 40 ms three
    // times. The most frequent positive gap wins, and on a tie the one met first in hash order is
    // kept.
    for (int i = 1; i < stamps.size(); ++i)
        ++distances[stamps.at(i) - stamps.at(i - 1)];
    qint64 commonNs = 0;
    for (auto it = distances.cbegin(); it != distances.cend(); ++it) {
        if (it.key() > 0 && (commonNs == 0 || it.value() > distances.value(commonNs)))
            commonNs = it.key();
    }
    // Only supplies a rate when fill() could not set one.
    if (!info->frameRate.isValid() && commonNs > 0)
        info->frameRate = MkvInfoSummary::frameRateOfDuration(commonNs);
    // Matroska keeps whole milliseconds: a frame within a millisecond of its place at the rate is on it,
    // and then every frame gets its exact time at the rate.
    const Rational rate = info->frameRate;
    // Example: at 25/1 starting from 0, frame 3's exact time is 3 × 1 × 1e9 / 25 = 120,000,000 ns.
    // A stamp within 1 ms of that keeps constant true, and any frame 1 ms or more off switches to
    // the recorded stamps.
    bool constant = rate.isValid();
    for (int i = 0; constant && i < stamps.size(); ++i) {
        const qint64 exact = stamps.first() + qint64(i) * rate.den * 1000000000LL / rate.num;
        constant = qAbs(stamps.at(i) - exact) < 1000000;
    }
    if (constant) {
        // Runs one step past the last frame to get the end: 100 frames at 25 fps from 0 give a
        // videoEndNs of 4,000,000,000.
        for (int i = 0; i <= stamps.size(); ++i) {
            const qint64 exact = stamps.first() + qint64(i) * rate.den * 1000000000LL / rate.num;
            if (i < stamps.size())
                info->frameTimesNs << exact;
            else
                info->videoEndNs = exact;
        }
        return;
    }
    info->frameTimesNs = stamps;
    // The last frame lasts the default duration if known, else the last gap, else commonNs. For a
    // single frame with no rate this gives 0, and the qMax keeps it from going negative.
    const qint64 lastNs = defaultDurationNs > 0 ? defaultDurationNs
                          : stamps.size() > 1   ? stamps.last() - stamps.at(stamps.size() - 2)
                                                : commonNs;
    info->videoEndNs = stamps.last() + qMax<qint64>(lastNs, 0);
}

void MkvInfoSourceAnalyser::fill(SourceInfo *info) const
{
    // Does nothing unless all three stages succeeded.
    if (!m_done)
        return;
    info->path = m_input;
    info->title = m_headers.title;
    info->videoTrackId = m_summary.videoTrackId;
    const MkvTrackHeaders::Track *video = m_headers.track(m_summary.videoTrackId);
    // A codec id from the headers wins over the summary's.
    info->videoCodecId = video && !video->codecId.isEmpty() ? video->codecId : m_summary.videoCodecId;
    info->videoTrack = m_headers.videoProperties(m_summary.videoTrackId);
    info->frameCount = m_summary.frameCount;
    // A default frame duration in the headers is preferred over the summary's fps.
    info->frameRate = video && video->defaultDurationNs > 0
                          ? MkvInfoSummary::frameRateOfDuration(video->defaultDurationNs)
                          : MkvInfoSummary::frameRate(m_summary.fps);
    info->keyFrames = m_summary.keyFrames;
    info->keyFrameTimesNs = m_summary.keyFrameTimesNs;
    info->keyFrameLeading = m_summary.keyFrameLeading;
    info->unusualFrameOrder = m_summary.unusualFrameOrder;
    info->decodeOrder = m_summary.decodeOrder;
    // Must follow the frameRate assignment, which fillFrameTimes() reads and may set.
    fillFrameTimes(info, video ? video->defaultDurationNs : -1);
    info->subtitleTracks = m_summary.subtitleTracks;

    // MediaInfo may have filled the formats first.
    QList<AudioTrack> audio = m_summary.audioTracks;
    // Each summary track takes the format of the info track with the same id, and an unmatched one
    // keeps its own. Info's list is then replaced by the summary's.
    for (AudioTrack &track : audio) {
        for (const AudioTrack &known : qAsConst(info->audioTracks)) {
            if (known.trackId == track.trackId)
                track.format = known.format;
        }
    }
    info->audioTracks = audio;
    // Runs last, so the identification's title replaces the header title set above, and names go
    // onto the tracks just written.
    m_identification.complete(info);
}
