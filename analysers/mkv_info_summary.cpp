/*
 * Turns the lines of an "mkvinfo -s" listing into a MkvInfoSummary. addLine takes leading "Track"
 * lines as track summaries and every later line as a frame line or a complaint. Frame lines feed
 * the start time of each audio track, the packet times of bitmap subtitle tracks and the list of
 * video frames. finish() must run after the last line: it ranks the video frames by timestamp to
 * get display indices, the decoding-to-display map, and the key frames with their leading
 * pictures. Small helpers pull ", "-separated fields out of the text and snap measured rates to
 * whole or NTSC fractions.
 */
#include "analysers/mkv_info_summary.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Text after marker up to the next ", " (or the end); empty when marker does not occur.
QString fieldAfter(const QString &line, const QString &marker)
{
    const int at = line.indexOf(marker);
    if (at < 0)
        return QString();
    QString value = line.mid(at + marker.size());
    // Only the first ", " after the marker ends the value, so a value that itself holds ", " is
    // cut short there.
    const int end = value.indexOf(QLatin1String(", "));
    if (end >= 0)
        value.truncate(end);
    return value.trimmed();
}

// Base-10 parse of the trimmed text; 0 when it is not a whole number, so callers cannot tell a
// missing value from a real 0.
int toInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// The mkvmerge/mkvextract id of a track line; older listings end the line with it.
int trackIdOf(const QString &line)
{
    const QLatin1String idMarker("mkvmerge/mkvextract track ID: ");
    if (line.contains(idMarker))
        return toInt(fieldAfter(line, idMarker));
    // Without the marker, the text after the last ':' is read, and toInt gives 0 when that is not
    // a number.
    return toInt(line.mid(line.lastIndexOf(QLatin1Char(':')) + 1));
}

// "codec ID: V_MPEG4/ISO/AVC (H.264 profile: High @L3.1), ..." gives "V_MPEG4/ISO/AVC".
QString codecIdOf(const QString &line)
{
    QString codec = fieldAfter(line, QStringLiteral("codec ID: "));
    const int note = codec.indexOf(QLatin1String(" ("));
    if (note >= 0)
        codec.truncate(note);
    return codec;
}

QString languageOf(const QString &line)
{
    const QString bcp47 = fieldAfter(line, QStringLiteral("language (IETF BCP 47): "));
    const QString legacy = fieldAfter(line, QStringLiteral("language: "));
    // Matroska's legacy language defaults to English when the element is left out.
    return !bcp47.isEmpty() ? bcp47 : !legacy.isEmpty() ? legacy : QStringLiteral("eng");
}

// True when the track line's first ":" begins ": <kind>".
bool isTrackOfKind(const QString &line, const QString &kind)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    // For "Track 2: audio, codec ID: A_AAC" the colon is at 7, the two characters ": " are
    // skipped, and "audio" must be followed by ',' or the end of the line, so a kind never matches
    // the start of a longer word.
    return colon >= 0 && line.midRef(colon + 2, kind.size()) == kind &&
           (colon + 2 + kind.size() == line.size() || line.at(colon + 2 + kind.size()) == QLatin1Char(','));
}

// A whole or NTSC (n * 1000/1001) rate close to framesPerSecond; invalid for any other rate.
Rational standardRate(double framesPerSecond)
{
    // The negated test also rejects NaN; rates above a million frames per second are refused.
    if (!(framesPerSecond > 0) || framesPerSecond > 1e6)
        return {};
    // Far below the 0.1 % that separates 24 from 23.976, far above the rounding of the texts.
    const double tolerance = framesPerSecond * 1e-4;
    const qint64 whole = std::llround(framesPerSecond);
    if (whole > 0 && std::fabs(framesPerSecond - double(whole)) <= tolerance)
        return {whole, 1};
    // For 23.976, rounding to 24 is off by 0.024, more than the tolerance of about 0.0024. 23.976
    // * 1.001 rounds to 24, and 24 * 1000/1001 = 23.976024 lies within it, giving 24000/1001. A
    // whole rate such as 25.0 is caught by the first test.
    const qint64 ntsc = std::llround(framesPerSecond * 1.001);
    if (ntsc > 0 && std::fabs(framesPerSecond - double(ntsc) * 1000.0 / 1001.0) <= tolerance)
        return {ntsc * 1000, 1001};
    return {};
}

} // namespace

qint64 MkvInfoSummary::timestampNs(const QString &text)
{
    // The pattern is unanchored, so in "480 (00:00:00.480)" the clock inside the parentheses is
    // used. The fraction is padded on the right to nanoseconds: ".48" counts as 480000000 and a
    // missing fraction as 0. "00:01:02.040" gives 62 s plus 40000000 ns, 62040000000.
    static const QRegularExpression clock(QStringLiteral("(\\d+):(\\d\\d):(\\d\\d)(?:\\.(\\d{1,9}))?"));
    const QRegularExpressionMatch match = clock.match(text);
    if (match.hasMatch()) {
        QString fraction = match.captured(4);
        fraction = fraction.leftJustified(9, QLatin1Char('0'));
        return ((match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60 +
                match.captured(3).toLongLong()) *
                   1000000000LL +
               fraction.toLongLong();
    }
    bool ok = false;
    // With no clock text, the first space-separated word is taken as whole milliseconds.
    const qint64 milliseconds = text.section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
    return ok ? milliseconds * 1000000LL : -1;
}

Rational MkvInfoSummary::frameRate(double framesPerSecond)
{
    const Rational rate = standardRate(framesPerSecond);
    if (rate.isValid() || !(framesPerSecond > 0) || framesPerSecond > 1e6)
        return rate;
    // A rate that is neither whole nor NTSC is kept to thousandths, so 12.5 becomes 12500/1000.
    // Input that is not positive, or is too large, returns the invalid rate from standardRate.
    return {std::llround(framesPerSecond * 1000.0), 1000};
}

Rational MkvInfoSummary::frameRateOfDuration(qint64 frameDurationNs)
{
    if (frameDurationNs <= 0)
        return {};
    // 41708333 ns gives 23.976024 fps, recognised as 24000/1001; 40000000 ns gives 25/1.
    const Rational rate = standardRate(1e9 / double(frameDurationNs));
    // Any other rate is taken as the duration says.
    return rate.isValid() ? rate : Rational(1000000000LL, frameDurationNs);
}

void MkvInfoSummary::addTrackLine(const QString &line)
{
    trackText += QStringLiteral("\r\n") + line;
    if (isTrackOfKind(line, QStringLiteral("subtitles"))) {
        SubtitleTrack track(trackIdOf(line), codecIdOf(line));
        track.language = languageOf(line);
        subtitleTracks << track;
        // The subtitle and audio number lists run parallel to subtitleTracks and audioTracks.
        // "Track 3: ..." gives 3, since "Track " is six characters. Text subtitles get -1, so
        // addSubtitleLine never collects their packets.
        m_bitmapNumbers << (SubtitleTrack::isBitmap(track.codecId)
                                ? toInt(line.left(line.indexOf(QLatin1Char(':'))).mid(6))
                                : -1);
        return;
    }
    if (isTrackOfKind(line, QStringLiteral("audio"))) {
        AudioTrack track;
        track.trackId = trackIdOf(line);
        track.codecId = codecIdOf(line);
        track.language = languageOf(line);
        track.bitsPerSample = toInt(fieldAfter(line, QStringLiteral("bits per sample: ")));
        // Read in the C locale; a missing or unreadable rate becomes 0.
        track.sampleRate = int(QLocale::c().toDouble(fieldAfter(line, QStringLiteral(", sampling freq: "))));
        audioTracks << track;
        m_audioNumbers << toInt(line.left(line.indexOf(QLatin1Char(':'))).mid(6));
        // Each audio track waits for its first frame line, from which addAudioLine takes its start
        // time.
        ++m_audioUntimed;
        return;
    }
    // Only the first video track is taken; later ones appear in trackText alone.
    if (videoTrack >= 0 || !isTrackOfKind(line, QStringLiteral("video")))
        return;

    videoTrack = toInt(line.left(line.indexOf(QLatin1Char(':'))).mid(6));
    const QLatin1String idMarker("mkvmerge/mkvextract track ID: ");
    // Without an mkvmerge id on the line, mkvinfo's own number is used as the id.
    videoTrackId = line.contains(idMarker) ? toInt(fieldAfter(line, idMarker)) : videoTrack;
    videoCodecId = codecIdOf(line);
    m_videoKeyPrefix = QStringLiteral("I frame, track %1, ").arg(videoTrack);
    // The trailing ", " keeps track 1 from matching the lines of track 12. The key prefix must
    // begin the line, while the frame prefix may follow any one-word frame kind.
    m_videoFramePrefix = QStringLiteral(" frame, track %1, ").arg(videoTrack);

    // "(23.976 frames/fields per second for a video track)" leaves "23.976" after the last '('
    // before the phrase. When neither text is there, fps stays 0; an unreadable number also gives
    // 0.
    int rateAt = line.indexOf(QLatin1String(" fps"));
    if (rateAt < 0)
        rateAt = line.indexOf(QLatin1String("frames/fields per second for a video track"));
    if (rateAt >= 0) {
        const QString before = line.left(rateAt);
        fps = QLocale::c().toDouble(before.mid(before.lastIndexOf(QLatin1Char('(')) + 1).trimmed());
    }
}

void MkvInfoSummary::addLine(const QString &rawLine)
{
    const QString line = rawLine.trimmed();
    if (line.isEmpty())
        return;
    // Track summaries are recognised only before the first other line. From then on m_inFrames
    // stays set, and a later "Track" line is handled as a frame line.
    if (!m_inFrames && line.startsWith(QLatin1String("Track"))) {
        addTrackLine(line);
        return;
    }

    m_inFrames = true;
    if (line.startsWith(QLatin1String("Error:")) || line.startsWith(QLatin1String("("))) {
        errors << line;
        return;
    }
    // Audio lines stop being examined once every audio track has its start; subtitle lines are
    // always examined.
    if (m_audioUntimed > 0)
        addAudioLine(line);
    addSubtitleLine(line);
    if (m_videoFramePrefix.isEmpty())
        return;
    const int prefixAt = line.indexOf(m_videoFramePrefix);
    // "<kind> frame, track N, ..." where the kind is a single word.
    if (prefixAt < 0 || line.leftRef(prefixAt).contains(QLatin1Char(',')))
        return;
    QString stamp = line.mid(prefixAt + m_videoFramePrefix.size());
    // Both the newer "timestamp" and the older "timecode" word are stripped from the front of the
    // value.
    if (stamp.startsWith(QLatin1String("timestamp ")))
        stamp.remove(0, 10);
    else if (stamp.startsWith(QLatin1String("timecode ")))
        stamp.remove(0, 9);
    const int end = stamp.indexOf(QLatin1String(", "));
    if (end >= 0)
        stamp.truncate(end);
    const qint64 timestamp = timestampNs(stamp);
    // Only video frame lines with a readable timestamp move lastTimestampNs. A frame is recorded
    // even with -1, which finish() then treats as an unknown order.
    if (timestamp >= 0)
        lastTimestampNs = timestamp;
    m_frames << Frame{timestamp, line.startsWith(m_videoKeyPrefix)};
}

void MkvInfoSummary::addAudioLine(const QString &line)
{
    // Frames are listed in storage order; an audio track's first frame is its earliest.
    const QLatin1String trackMarker(" frame, track ");
    const int at = line.indexOf(trackMarker);
    if (at < 0 || line.leftRef(at).contains(QLatin1Char(',')))
        return;
    const int number = toInt(fieldAfter(line, trackMarker));
    const int index = m_audioNumbers.indexOf(number);
    // An unknown track number, or a track already timed, ends here, so only the first frame of
    // each track counts.
    if (index < 0 || audioTracks.at(index).startNs >= 0)
        return;
    const QString stamp = fieldAfter(line, QStringLiteral(", timestamp "));
    const qint64 timestamp =
        timestampNs(stamp.isEmpty() ? fieldAfter(line, QStringLiteral(", timecode ")) : stamp);
    if (timestamp < 0)
        return;
    audioTracks[index].startNs = timestamp;
    --m_audioUntimed;
}

void MkvInfoSummary::addSubtitleLine(const QString &line)
{
    // Bounds what a hostile file can make us keep.
    constexpr int maxPackets = 200000;
    const QLatin1String trackMarker(" frame, track ");
    const int at = line.indexOf(trackMarker);
    if (at < 0 || line.leftRef(at).contains(QLatin1Char(',')))
        return;
    const int number = toInt(fieldAfter(line, trackMarker));
    // Failed parses give 0 and text tracks are listed as -1, so neither finds a track.
    const int index = number > 0 ? m_bitmapNumbers.indexOf(number) : -1;
    if (index < 0 || subtitleTracks.at(index).packetTimesNs.size() >= maxPackets)
        return;
    const QString stamp = fieldAfter(line, QStringLiteral(", timestamp "));
    const qint64 timestamp =
        timestampNs(stamp.isEmpty() ? fieldAfter(line, QStringLiteral(", timecode ")) : stamp);
    const QString duration = fieldAfter(line, QStringLiteral(", duration "));
    if (timestamp < 0)
        return;
    // A packet without a duration field gets -1, and an unreadable duration also yields -1 from
    // timestampNs.
    subtitleTracks[index].packetTimesNs
        << qMakePair(timestamp, duration.isEmpty() ? -1 : timestampNs(duration));
}

void MkvInfoSummary::finish()
{
    // Every output is reset first, so finish() may be called again after more lines.
    frameCount = m_frames.size();
    keyFrames.clear();
    keyFrameTimesNs.clear();
    keyFrameLeading.clear();
    unusualFrameOrder = false;
    frameTimesNs.clear();
    decodeOrder.clear();

    // mkvinfo lists frames in storage order; what a viewer counts is presentation order.
    // With B-frames and open GOPs the two differ, so a key frame's index is the rank of its
    // timestamp among all frames of the track.
    QVector<qint64> presentation;
    bool allStamped = true;
    presentation.reserve(m_frames.size());
    for (const Frame &frame : qAsConst(m_frames)) {
        allStamped = allStamped && frame.timestamp >= 0;
        presentation << frame.timestamp;
    }
    std::sort(presentation.begin(), presentation.end());
    if (allStamped) {
        // frameTimesNs and decodeOrder stay empty if any frame lacks a timestamp.
        frameTimesNs = presentation.toList();
        // Equal timestamps would make two frames one: no order is known then.
        if (std::adjacent_find(presentation.cbegin(), presentation.cend()) == presentation.cend()) {
            // Each frame's index is the rank of its timestamp. Frames decoded as I 0, P 120, B 40,
            // B 80 (ms) sort to 0, 40, 80, 120, so decodeOrder is 0, 3, 1, 2.
            for (const Frame &frame : qAsConst(m_frames))
                decodeOrder << int(
                    std::lower_bound(presentation.cbegin(), presentation.cend(), frame.timestamp) -
                    presentation.cbegin());
        }
    }

    struct Key
    {
        int display;
        qint64 timestamp;
        int leading;
        bool operator<(const Key &other) const { return display < other.display; }
    };
    QVector<Key> keys;
    for (int decodeIndex = 0; decodeIndex < m_frames.size(); ++decodeIndex) {
        const Frame &frame = m_frames.at(decodeIndex);
        if (!frame.key)
            continue;
        // Without every timestamp, the storage position stands in as the display index.
        const int displayIndex =
            allStamped ? int(std::lower_bound(presentation.begin(), presentation.end(), frame.timestamp) -
                             presentation.begin())
                       : decodeIndex;
        const int leading = allStamped ? leadingPictures(decodeIndex) : 0;
        // The split counts in decoding order: a key frame must begin there what it begins in display
        // order, less its own leading pictures.
        if (allStamped && displayIndex - leading != decodeIndex)
            unusualFrameOrder = true;
        keys << Key{displayIndex, frame.timestamp, leading};
    }
    // Keys are sorted by display index, and the three public lists are filled in that single order
    // so their entries correspond.
    std::sort(keys.begin(), keys.end());
    for (const Key &key : qAsConst(keys)) {
        keyFrames << key.display;
        keyFrameTimesNs << key.timestamp;
        keyFrameLeading << key.leading;
    }
}

int MkvInfoSummary::leadingPictures(int keyDecodeIndex)
{
    const qint64 keyTime = m_frames.at(keyDecodeIndex).timestamp;
    int leading = 0;
    // Leading pictures are the unbroken run of non-key frames right after the key frame in
    // decoding order whose timestamp is earlier. A key at 200 ms followed in decoding order by B
    // 120, B 160, P 280 has 2.
    int next = keyDecodeIndex + 1;
    while (next < m_frames.size() && !m_frames.at(next).key && m_frames.at(next).timestamp < keyTime) {
        ++leading;
        ++next;
    }
    // Anything else of the group shown before the key frame would be cut off from it.
    for (; next < m_frames.size() && !m_frames.at(next).key; ++next) {
        if (m_frames.at(next).timestamp < keyTime)
            unusualFrameOrder = true;
    }
    return leading;
}

MkvInfoSummary MkvInfoSummary::parse(const QString &output)
{
    MkvInfoSummary summary;
    // Lines are split at '\n' only; the trimming in addLine removes a trailing '\r'.
    for (const QString &line : output.split(QLatin1Char('\n')))
        summary.addLine(line);
    summary.finish();
    return summary;
}
