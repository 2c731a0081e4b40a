/*
 * Runs MediaInfo's full report on a source and reads its text line by line into per-track state.
 * readLine() follows section headers such as "Video #2" to know where it is. It sends "name :
 * value" lines of the first video section to readVideoLine() and those of every audio section to
 * readAudioLine(), and drops the rest. analyse() must reset that state before each call.
 * analysisResult() marks the run done only when MediaInfo exited 0 and printed at least one
 * header. fill() then copies the collected values into a SourceInfo and merges the audio formats
 * into its track list.
 */
#include "analysers/media_info_analyser.h"

#include "analysers/translate_encoding_settings.h"
#include "runners/tool_locator.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

// Gives 0 for any text that is not a whole decimal integer after trimming, so "10 bits" gives 0.
// Callers treat 0 as unknown.
int number(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

QString stripped(QString text, const QString &marker)
{
    // Removes every occurrence of marker, not only a leading one, then trims: " M=1" gives "1".
    return text.remove(marker).trimmed();
}

// MediaInfo's audio format as a lower-case keyword: "AAC" gives "aac", "AC-3" "ac3", "E-AC-3" "eac3".
QString formatKeyword(const QString &format)
{
    // Only lowers the case and drops hyphens; blanks and other characters stay.
    return format.toLower().remove(QLatin1Char('-'));
}

} // namespace

MediaInfoAnalyser::MediaInfoAnalyser(QObject *parent) : ToolAnalyser(QStringLiteral("MediaInfo"), parent)
{
    setObjectName(QStringLiteral("MediaInfoAnalyser"));
}

ToolCall MediaInfoAnalyser::createCall(const QString &input) const
{
    ToolCall call(ToolLocator::executable(ToolLocator::mediainfo()));
    // The readers below expect the long report's property names, such as StreamOrder and
    // FrameRate_Original_Num.
    call.add(QStringLiteral("--Full"));
    call.addPath(input);
    return call;
}

void MediaInfoAnalyser::analyse(const QString &input)
{
    // Every value read from the output is reset here, since the new call's lines only add to or
    // overwrite them.
    m_input = input;
    m_section = Section::General;
    m_videoSections = 0;
    m_sawReport = false;
    m_done = false;
    m_video = SourceInfo();
    m_scan.clear();
    m_originalRateNum = 0;
    m_originalRateDen = 0;
    m_audio.clear();
    startCall(tr("MediaInfo call: "), createCall(input));
}

void MediaInfoAnalyser::readLine(const QString &rawLine)
{
    const QString line = rawLine.trimmed();
    if (line.isEmpty())
        return;
    // A line without a colon is either a section header or stray text. Property lines split at
    // their first colon, so a value keeps any colons of its own.
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        // The pattern is static, so it is compiled once. "Audio #2" matches with "Audio" as
        // capture 1; any other colon-less line does not match.
        static const QRegularExpression header(
            QStringLiteral("^(General|Video|Audio|Text|Menu|Image|Other|Chapters)( #\\d+)?$"));
        const QRegularExpressionMatch match = header.match(line);
        if (!match.hasMatch()) {
            // Outside a report, a line of its own is MediaInfo's complaint ("Option not known").
            if (!m_sawReport)
                noteError(line);
            return;
        }
        // Once a header has been seen, later unmatched colon-less lines are ignored rather than
        // noted as errors.
        m_sawReport = true;
        const QString kind = match.captured(1);
        if (kind == QLatin1String("Audio")) {
            m_section = Section::Audio;
            // Each audio header appends a record, so readAudioLine() always has a last() to write
            // into.
            m_audio << Audio();
        } else if (kind == QLatin1String("Video")) {
            // Only the first video track is the one that is cut.
            m_section = ++m_videoSections == 1 ? Section::Video : Section::Other;
            // Example: the second "Video" header raises m_videoSections to 2 and selects Other.
            // Only the first video track starts its scan type as progressive.
            if (m_section == Section::Video)
                m_scan = QStringLiteral("progressive");
        } else if (kind == QLatin1String("General")) {
            m_section = Section::General;
        } else {
            // A subtitle's or menu's "Format" is no audio format.
            m_section = Section::Other;
        }
        return;
    }
    // "Bit depth : 10 bits" gives the name "Bit depth" and the value "10 bits".
    const QString name = line.left(colon).trimmed();
    const QString value = line.mid(colon + 1).trimmed();
    // Lines of the General and Other sections are dropped.
    if (m_section == Section::Audio)
        readAudioLine(line, name, value);
    else if (m_section == Section::Video)
        readVideoLine(line, value);
}

void MediaInfoAnalyser::readVideoLine(const QString &line, const QString &value)
{
    // Each test matches a prefix of the whole line and returns on a hit, so the first matching
    // branch wins. intraRefresh is ORed over the slash-separated options, so within one run it can
    // be set but never cleared.
    if (line.startsWith(QLatin1String("Encoding settings"))) {
        m_video.x264Settings = translateEncodingSettings(value);
        // Pictures refresh column by column; the key frames after the first are recovery points.
        for (const QString &setting : value.split(QLatin1Char('/')))
            m_video.intraRefresh |= setting.trimmed() == QLatin1String("intra_refresh=1");
        return;
    }
    if (line.startsWith(QLatin1String("Format profile"))) {
        m_video.profileLevel = value;
        return;
    }
    if (line.startsWith(QLatin1String("Format settings, CABAC"))) {
        // Any value other than exactly "Yes" reads as no CABAC.
        m_video.cabac = value == QLatin1String("Yes");
        return;
    }
    // MediaInfo 23 writes "Reference frames" where older versions wrote "ReFrames".
    if (line.startsWith(QLatin1String("Format settings, ReFrames")) ||
        line.startsWith(QLatin1String("Format settings, Reference frames"))) {
        // A zero or unparsable count keeps the earlier value.
        const int frames = number(value);
        if (frames > 0)
            m_video.refFrames = frames;
        return;
    }
    if (line.startsWith(QLatin1String("Format settings, GOP"))) {
        // "M=3, N=50" gives a minKeyInt of "3" and a maxKeyInt of "50". Any other part count uses
        // only the first part and sets just the bound it names.
        const QStringList parts = value.split(QLatin1Char(','));
        if (parts.size() == 2) {
            m_video.minKeyInt = stripped(parts.at(0), QStringLiteral("M="));
            m_video.maxKeyInt = stripped(parts.at(1), QStringLiteral("N="));
        } else {
            const QString first = parts.first().trimmed();
            if (first.startsWith(QLatin1String("M=")))
                m_video.minKeyInt = stripped(first, QStringLiteral("M="));
            else if (first.startsWith(QLatin1String("N=")))
                m_video.maxKeyInt = stripped(first, QStringLiteral("N="));
        }
        return;
    }
    if (line.startsWith(QLatin1String("Pixel aspect ratio"))) {
        // A ratio written as a fraction is skipped. Otherwise blanks are dropped and the C locale
        // reads the decimal point, so "1.000" gives 1.0 in any user locale, and text that is no
        // number gives 0.
        if (!value.contains(QLatin1Char('/')))
            m_video.aspectRatio = QLocale::c().toDouble(QString(value).remove(QLatin1Char(' ')));
        return;
    }
    // Only an interlaced scan type changes m_scan. A later scan-order line may then refine it to
    // tff or bff; other orders leave it unchanged.
    if (line.startsWith(QLatin1String("Scan type")) && line.endsWith(QLatin1String("Interlaced"))) {
        m_scan = QStringLiteral("MBAFF");
        return;
    }
    if (line.startsWith(QLatin1String("Scan order"))) {
        if (value == QLatin1String("Top Field First") || value == QLatin1String("TFF"))
            m_scan = QStringLiteral("tff");
        else if (value == QLatin1String("Bottom Field First") || value == QLatin1String("BFF"))
            m_scan = QStringLiteral("bff");
        return;
    }
    // The stream times its pictures at another rate than the track: they repeat fields (pulldown).
    if (line.startsWith(QLatin1String("FrameRate_Original_Num"))) {
        // Both parts are kept until fill(), which builds a rate only when both are positive.
        m_originalRateNum = number(value);
        return;
    }
    if (line.startsWith(QLatin1String("FrameRate_Original_Den"))) {
        m_originalRateDen = number(value);
        return;
    }
    if (line.startsWith(QLatin1String("Frame rate mode")) && value == QLatin1String("VFR")) {
        // Only VFR sets the flag; a later line never clears it.
        m_video.vfr = true;
        return;
    }
    // The first value wins; later lines with this prefix are ignored.
    if (line.startsWith(QLatin1String("Chroma subsampling")) && m_video.chromaSubsampling.isEmpty()) {
        m_video.chromaSubsampling = value;
        return;
    }
    // "Bit depth : 10", then "Bit depth : 10 bits".
    if (line.startsWith(QLatin1String("Bit depth")) && m_video.bitDepth == 0)
        m_video.bitDepth = number(value);
}

void MediaInfoAnalyser::readAudioLine(const QString &line, const QString &name, const QString &value)
{
    // Audio lines arrive only after an Audio header has appended a record, so last() exists.
    Audio &audio = m_audio.last();
    if (name == QLatin1String("StreamOrder")) {
        bool ok = false;
        // A non-numeric value leaves streamOrder at -1, which fill() treats as unknown.
        const int order = value.toInt(&ok, 10);
        if (ok)
            audio.streamOrder = order;
        return;
    }
    // Only the plain "Format" property, and only its first (raw) form: MediaInfo 23 adds
    // "Format_AdditionalFeatures" and repeats "Format" as a readable "AAC LC".
    if (name == QLatin1String("Format")) {
        if (audio.formatRead)
            return;
        audio.formatRead = true;
        // MPEG audio's format stays empty here and is filled in later from the layer in a profile
        // line or from a Codec line. Example: "E-AC-3" gives "eac3".
        audio.mpegAudio = value == QLatin1String("MPEG Audio");
        if (!audio.mpegAudio)
            audio.format = formatKeyword(value);
        return;
    }
    if (line.startsWith(QLatin1String("Format profile"))) {
        // The dts test needs a format beginning with "dts", so it only applies when the Format
        // line came first.
        if (value == QLatin1String("High efficiency AAC@L2")) {
            audio.format = QStringLiteral("he-aac");
        } else if (audio.format.startsWith(QLatin1String("dts")) &&
                   (value == QLatin1String("MA / Core") || value == QLatin1String("ES") ||
                    value == QLatin1String("MA"))) {
            audio.format = QStringLiteral("dts-hd");
        } else if (audio.mpegAudio && value.startsWith(QLatin1String("Layer "))) {
            // MediaInfo 23 names the MPEG audio layer here instead of in a "Codec" line.
            const QString layer = value.mid(6).trimmed();
            if (layer == QLatin1String("1") || layer == QLatin1String("2") || layer == QLatin1String("3"))
                audio.format = QStringLiteral("mp") + layer;
        }
        return;
    }
    // Applies only while no format is set. "Codec ID" lines are excluded because they also begin
    // with "Codec".
    if (line.startsWith(QLatin1String("Codec")) && !line.startsWith(QLatin1String("Codec ID")) &&
        audio.format.isEmpty()) {
        const QString codec = value;
        // "MPA1L1" gives mp1, "MPA1L2" gives mp2 and any other MPA1L code gives mp3. Other codecs
        // are kept in lower case.
        if (codec.startsWith(QLatin1String("MPA1L")))
            audio.format = codec.startsWith(QLatin1String("MPA1L1"))   ? QStringLiteral("mp1")
                           : codec.startsWith(QLatin1String("MPA1L2")) ? QStringLiteral("mp2")
                                                                       : QStringLiteral("mp3");
        else
            audio.format = codec.toLower();
        return;
    }
    // Older reports write "Bitrate … Kbps" and newer ones "Bit rate … kb/s". Only the first
    // matching line is used, since -1 marks the bitrate as unread.
    const bool oldForm = line.startsWith(QLatin1String("Bitrate")) && line.endsWith(QLatin1String("Kbps"));
    const bool newForm = line.startsWith(QLatin1String("Bit rate")) && line.endsWith(QLatin1String(" kb/s"));
    if ((oldForm || newForm) && audio.bitrate < 0) {
        // The value is cut at the first k or K. "1 509 kb/s" becomes "1509" once the blanks are
        // gone, giving 1509. "70.1 kb/s" gives 70 after truncation.
        QString kbits = value.left(value.indexOf(QLatin1Char('k'), 0, Qt::CaseInsensitive));
        // Thousands are grouped with blanks ("1 509 kb/s"); small rates carry a decimal ("70.1 kb/s").
        kbits.remove(QLatin1Char(' '));
        // Also drops no-break spaces, which can serve as group separators.
        kbits.remove(QChar(0x00A0));
        audio.bitrate = static_cast<int>(QLocale::c().toDouble(kbits));
    }
}

void MediaInfoAnalyser::readErrorLine(const QString &line)
{
    const QString text = line.trimmed();
    // Blank error lines are not reported.
    if (!text.isEmpty())
        emit sendInfos(tr("MediaInfo error: %1").arg(text));
}

int MediaInfoAnalyser::analysisResult(int exitCode)
{
    if (exitCode != 0)
        return fail(exitFailure(exitCode));
    // A zero exit with no section header at all still counts as a failure.
    if (!m_sawReport)
        return fail(tr("MediaInfo gave no report for %1.").arg(m_input));
    // m_done gates fill(); a failed run leaves it false.
    m_done = true;
    return 0;
}

void MediaInfoAnalyser::fill(SourceInfo *info) const
{
    if (!m_done)
        return;
    info->profileLevel = m_video.profileLevel;
    info->cabac = m_video.cabac;
    info->refFrames = m_video.refFrames;
    info->aspectRatio = m_video.aspectRatio;
    // m_scan stays empty when no video section was seen.
    info->scanType = m_scan;
    info->vfr = m_video.vfr;
    info->x264Settings = m_video.x264Settings;
    info->minKeyInt = m_video.minKeyInt;
    info->maxKeyInt = m_video.maxKeyInt;
    info->chromaSubsampling = m_video.chromaSubsampling;
    info->bitDepth = m_video.bitDepth;
    info->intraRefresh = m_video.intraRefresh;
    // Example: 30000 and 1001 give 30000/1001. If either is 0, the result is an invalid Rational.
    info->originalFrameRate = m_originalRateNum > 0 && m_originalRateDen > 0
                                  ? Rational(m_originalRateNum, m_originalRateDen)
                                  : Rational();

    // The first audio track in file order.
    int first = -1;
    // Picks the lowest streamOrder, keeping the earlier record on a tie. A record with -1 counts
    // as the lowest.
    for (int i = 0; i < m_audio.size(); ++i) {
        if (first < 0 || m_audio.at(i).streamOrder < m_audio.at(first).streamOrder)
            first = i;
    }
    info->audioFormat = first < 0 ? QString() : m_audio.at(first).format;
    info->averageBitrate = first < 0 ? -1 : m_audio.at(first).bitrate;
    // Each record sets the format of every info track with its id. An unmatched record without an
    // id takes the track at its own position. Any other record is appended as a new track.
    for (int i = 0; i < m_audio.size(); ++i) {
        const Audio &audio = m_audio.at(i);
        bool matched = false;
        for (AudioTrack &track : info->audioTracks) {
            if (track.trackId == audio.streamOrder) {
                track.format = audio.format;
                matched = true;
            }
        }
        if (matched)
            continue;
        // Example: info holds two tracks and three records have no id. The first two records fill
        // tracks 0 and 1, and the third is appended with trackId -1.
        if (audio.streamOrder < 0 && i < info->audioTracks.size()) {
            info->audioTracks[i].format = audio.format;
            continue;
        }
        AudioTrack track;
        track.trackId = audio.streamOrder;
        track.format = audio.format;
        info->audioTracks << track;
    }
}
