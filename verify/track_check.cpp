/*
 * Compares a cut's output file with its source and gathers every difference as a fault string in
 * one Result. The constructor first works out, from the request's segments and both media indexes,
 * where the output's video lies and which source time spans it keeps. run then checks the title
 * and global tags, the cut video track, the chapters and each other source track, in that order.
 * Each source track is either recorded as dropped with the request's reason, or matched by type
 * and position to an output track and compared in identity, audio timing or subtitle cues.
 * checkVideo must run before checkCarried and asOutputHoldsIt, because it sets m_sourceVideo,
 * which they read.
 */
#include "verify/track_check.h"

#include "common/subtitle_track.h"
#include "verify/check_texts.h"

#include <algorithm>
#include <cstdlib>

namespace {

using TrackType = MkvIdentification::TrackType;

// Returns the n-th track (0-based) of the given type, or a default-constructed Track when there
// are n or fewer of it. n is only counted down on tracks of that type, because the && stops first.
// Example: for video, audio, audio and n = 1, the first audio turns n into 0 and the second one
// matches.
TrackIdentifier::Track nthOfType(const QList<TrackIdentifier::Track> &tracks, TrackType type, int n)
{
    for (const TrackIdentifier::Track &track : tracks) {
        if (track.type == type && n-- == 0)
            return track;
    }
    return TrackIdentifier::Track();
}

// What differs between a track of the output and its source track: codec, language, name, flags, tags.
QStringList identityProblems(const TrackIdentifier::Track &found, const TrackIdentifier::Track &wanted,
                             const QStringList &foundTags, const QStringList &wantedTags)
{
    QStringList problems;
    // Each field that differs adds one line, with the output's value first; equal fields add
    // nothing.
    const auto compare = [&problems](const QString &what, const QString &out, const QString &in) {
        if (out != in)
            problems
                << QStringLiteral("has %1 \"%2\" in the output, \"%3\" in the source").arg(what, out, in);
    };
    compare(QStringLiteral("codec"), found.codec, wanted.codec);
    compare(QStringLiteral("language"), found.language, wanted.language);
    // mkvmerge writes an IETF tag of its own for a track that has only the old language element.
    if (!wanted.languageIetf.isEmpty())
        compare(QStringLiteral("IETF language"), found.languageIetf, wanted.languageIetf);
    compare(QStringLiteral("name"), found.name, wanted.name);
    compare(QStringLiteral("default flag"), yesNo(found.isDefault), yesNo(wanted.isDefault));
    compare(QStringLiteral("forced flag"), yesNo(found.forced), yesNo(wanted.forced));
    compare(QStringLiteral("enabled flag"), yesNo(found.enabled), yesNo(wanted.enabled));
    // Both lists are sorted by TrackIdentifier, so any difference in content or count gives one
    // tagProblem line.
    if (foundTags != wantedTags)
        problems << tagProblem(foundTags, wantedTags);
    return problems;
}

// "Audio track 1 of the source (de, "Deutsch")": how a fault names a carried track.
QString trackName(const TrackIdentifier::Track &track, const QString &language)
{
    // Subtitle tracks read "Subtitle"; any other type capitalises the first letter of typeName. An
    // empty language shows as "und", and the name part is left out when the track has no name.
    return QStringLiteral("%1 track %2 of the source (%3%4)")
        .arg(track.type == TrackType::Subtitles ? QStringLiteral("Subtitle")
                                                : track.typeName.left(1).toUpper() + track.typeName.mid(1))
        .arg(track.id)
        .arg(language.isEmpty() ? QStringLiteral("und") : language)
        .arg(track.name.isEmpty() ? QString() : QStringLiteral(", \"%1\"").arg(track.name));
}

} // namespace

// m_times can be filled here because m_request, m_source and m_output are declared before it and
// so are already bound when times() runs.
TrackCheck::TrackCheck(const VerifyRequest &request, const MediaIndex &source, const MediaIndex &output)
    : m_request(request), m_source(source), m_output(output), m_times(times())
{
}

TrackCheck::Times TrackCheck::times() const
{
    Times times;
    times.videoStartNs = m_output.toNanoseconds(m_output.frames().first().pts);
    const int lastFrame = m_output.frames().size() - 1;
    // The video ends at the last frame's start plus its duration, so a single frame still has a
    // length.
    times.videoEndNs =
        m_output.toNanoseconds(m_output.frames().at(lastFrame).pts) + m_output.frameDurationNs(lastFrame);
    times.videoFrameNs = m_output.frameDurationNs(0);
    const int firstSource = m_request.segments.first().sourceStart;
    times.firstSourceNs = m_source.toNanoseconds(m_source.frames().at(firstSource).pts);
    // A cut from frame 0 starts the kept time at 0, or earlier when the source's first frame has a
    // negative time. Example: a first pts of 40 ms gives 0 and -10 ms gives -10 ms. Any other cut
    // starts at its first kept frame.
    times.keptStartNs = firstSource == 0 ? qMin<qint64>(0, times.firstSourceNs) : times.firstSourceNs;
    for (const VerifySegment &segment : m_request.segments) {
        const int last = segment.sourceStart + segment.count - 1;
        times.spans << qMakePair(m_source.toNanoseconds(m_source.frames().at(segment.sourceStart).pts),
                                 m_source.toNanoseconds(m_source.frames().at(last).pts) +
                                     m_source.frameDurationNs(last));
    }
    // Widens the first span to keptStartNs, so that with a 40 ms first frame the audio's first 40
    // ms still count as kept.
    times.spans.first().first = times.keptStartNs;
    return times;
}

TrackCheck::Result TrackCheck::run(const TrackIdentifier &sourceTracks, const TrackIdentifier &outputTracks)
{
    // The order of these checks is also the order of the faults. checkVideo sets m_sourceVideo,
    // which checkCarried reads later.
    checkMetadata(sourceTracks, outputTracks);
    checkVideo(sourceTracks, outputTracks);
    // The output's timeline: a cut from frame 0 keeps the source's times, any other starts at 0.
    const bool fromStart = m_request.segments.first().sourceStart == 0;
    // KeptTimes gets the kept spans together with the output time that the first of them maps to.
    const KeptTimes kept(m_times.spans, fromStart ? m_times.keptStartNs : 0);
    checkChapters(kept);
    // A requested track id that is missing from the source is a fault. The loop does not match
    // requested tracks to output tracks.
    for (const VerifyTrack &expected : m_request.tracks) {
        const bool inSource = std::any_of(
            sourceTracks.tracks().cbegin(), sourceTracks.tracks().cend(),
            [&expected](const TrackIdentifier::Track &track) { return track.id == expected.sourceId; });
        if (!inSource)
            fail(QStringLiteral("The source has no track %1").arg(expected.sourceId));
    }
    const int carried = checkCarried(sourceTracks, outputTracks, kept);
    // Only extra tracks are counted here; a carried track missing from the output is reported by
    // checkCarried itself.
    if (outputTracks.tracks().size() > carried)
        fail(QStringLiteral("The output has %1 tracks, the source %2 to carry")
                 .arg(outputTracks.tracks().size())
                 .arg(carried));
    return m_result;
}

void TrackCheck::checkMetadata(const TrackIdentifier &source, const TrackIdentifier &output)
{
    if (output.title() != source.title())
        fail(QStringLiteral("The output's title is \"%1\", the source's \"%2\"")
                 .arg(output.title(), source.title()));
    if (output.isMp4()) {
        // MP4 holds only some kinds of tag: each it shows must be the source's.
        QStringList sourceTags;
        // Source keys are lowercased the way identifyMp4 lowercases the output's keys, and
        // everything after the first '=' is kept as the value.
        for (const QString &tag : source.tags(-1))
            sourceTags << tag.section(QLatin1Char('='), 0, 0).toLower() + QLatin1Char('=') +
                              tag.section(QLatin1Char('='), 1);
        // Only one direction is checked: a source tag that MP4 cannot hold may be missing from the
        // output.
        for (const QString &tag : output.tags(-1)) {
            if (!sourceTags.contains(tag))
                fail(QStringLiteral("The output has the tag %1, which the source has not").arg(tag));
        }
        // The date the source was made, not the cut's.
        if (m_output.creationTime() != m_source.creationTime())
            fail(QStringLiteral("The output's creation time is \"%1\", the source's \"%2\"")
                     .arg(m_output.creationTime(), m_source.creationTime()));
        return;
    }
    // For a Matroska output the segment tags must match exactly, in sorted order.
    if (output.tags(-1) != source.tags(-1))
        fail(QStringLiteral("The output's segment tags differ from the source's: %1")
                 .arg(tagProblem(output.tags(-1), source.tags(-1))));
}

void TrackCheck::checkVideo(const TrackIdentifier &source, const TrackIdentifier &output)
{
    // The first video track of each file counts as the cut one; a file without one gives a
    // default-constructed Track.
    const TrackIdentifier::Track sourceVideo = nthOfType(source.tracks(), TrackType::Video, 0);
    const TrackIdentifier::Track outputVideo = nthOfType(output.tracks(), TrackType::Video, 0);
    m_sourceVideo = sourceVideo.id;
    VerifyTrackResult video;
    video.type = QStringLiteral("video");
    video.sourceId = sourceVideo.id;
    video.outputId = outputVideo.id;
    video.codec = outputVideo.codec;
    video.language = outputVideo.language;
    const TrackIdentifier::Track wantedVideo = asOutputHoldsIt(sourceVideo, source, output);
    // An MP4 output holds no track tags, so its video track must then show none.
    QStringList problems = identityProblems(outputVideo, wantedVideo, output.tags(outputVideo.id),
                                            output.isMp4() ? QStringList() : source.tags(sourceVideo.id));
    if (outputVideo.displayDimensions != sourceVideo.displayDimensions ||
        outputVideo.pixelDimensions != sourceVideo.pixelDimensions) {
        // Put in front, so a size mismatch leads the reason.
        problems.prepend(QStringLiteral("the output's video is %1 shown at %2, the source's %3 shown at %4")
                             .arg(outputVideo.pixelDimensions, outputVideo.displayDimensions,
                                  sourceVideo.pixelDimensions, sourceVideo.displayDimensions));
    }
    if (!problems.isEmpty()) {
        video.passed = false;
        video.reason = problems.join(QStringLiteral("; "));
        fail(QStringLiteral("Video track: %1").arg(video.reason));
    }
    // The video result is appended whether it passed or not, and before any other track, as Result
    // promises.
    m_result.tracks << video;
}

void TrackCheck::checkChapters(const KeptTimes &kept)
{
    // Chapters in the file are nanoseconds; they are compared to the microsecond.
    const KeptTimes::ChapterComparison chapters =
        kept.compareChapters(m_source.chapters(), m_output.chapters(), 1000);
    VerifyChaptersResult &result = m_result.chapters;
    result.expected = chapters.expected;
    result.found = chapters.found;
    result.maxErrorMs = chapters.maxErrorMs;
    result.passed = chapters.problems.isEmpty();
    result.reason = chapters.problems.join(QStringLiteral("; "));
    // Each chapter problem becomes a separate fault, while the joined text goes into the chapter
    // result.
    for (const QString &problem : chapters.problems)
        fail(problem);
}

int TrackCheck::checkCarried(const TrackIdentifier &source, const TrackIdentifier &output,
                             const KeptTimes &kept)
{
    // Every track of the source but the video cut is carried in the source's order, or was left out
    // as asked: the n-th carried track of a type is the output's n-th of that type.
    QMap<TrackType, int> seen;
    // The cut video already takes the output's first video slot, and counts as one carried track.
    seen[TrackType::Video] = 1;
    int carried = 1;
    // Example: source tracks video 0, audio 1 (dropped), audio 2 and subtitles 3. Audio 2 is given
    // ordinal 0 and is compared with the output's first audio track, and carried ends at 3.
    for (const TrackIdentifier::Track &wanted : source.tracks()) {
        if (wanted.id == m_sourceVideo)
            continue;
        VerifyTrackResult result;
        result.type = wanted.typeName;
        result.sourceId = wanted.id;
        result.codec = wanted.codec;
        result.language = wanted.languageIetf.isEmpty() ? wanted.language : wanted.languageIetf;
        const auto dropped =
            std::find_if(m_request.dropped.cbegin(), m_request.dropped.cend(),
                         [&wanted](const VerifyDroppedTrack &track) { return track.sourceId == wanted.id; });
        if (dropped != m_request.dropped.cend()) {
            result.dropped = true;
            result.reason = dropped->reason;
            m_result.tracks << result;
            continue;
        }
        ++carried;
        // FFmpeg keeps the tracks of a type in the file's order, as mkvmerge does.
        const int ordinal = seen[wanted.type]++;
        const TrackIdentifier::Track found = nthOfType(output.tracks(), wanted.type, ordinal);
        const MediaIndex::Stream *stream = nullptr;
        int streamOrdinal = 0;
        // The matching stream is the output index's stream at the same position among streams of
        // that type name. It is looked up apart from found, so either one can be missing on its
        // own.
        for (const MediaIndex::Stream &candidate : m_output.streams()) {
            if (candidate.type == wanted.typeName && streamOrdinal++ == ordinal)
                stream = &candidate;
        }
        result.outputId = found.id;
        QStringList problems;
        // A missing track is reported without any identity, audio or cue checks.
        if (found.id < 0) {
            problems << QStringLiteral("is missing from the output");
        } else {
            problems << identityProblems(found, asOutputHoldsIt(wanted, source, output),
                                         output.tags(found.id),
                                         output.isMp4() ? QStringList() : source.tags(wanted.id));
            if (wanted.type == TrackType::Audio)
                problems << audioProblems(wanted, stream, result);
            else if (wanted.type == TrackType::Subtitles)
                problems << cueProblems(wanted, stream, kept, result);
        }
        if (!problems.isEmpty()) {
            result.passed = false;
            result.reason = problems.join(QStringLiteral("; "));
            fail(QStringLiteral("%1 %2").arg(trackName(wanted, result.language), result.reason));
        }
        m_result.tracks << result;
    }
    return carried;
}

const MediaIndex::Stream *TrackCheck::sourceStream(const TrackIdentifier::Track &track) const
{
    // A stream has to match both the index and the type name; if several match, the last one is
    // returned.
    const MediaIndex::Stream *found = nullptr;
    for (const MediaIndex::Stream &candidate : m_source.streams()) {
        if (candidate.index == track.id && candidate.type == track.typeName)
            found = &candidate;
    }
    return found;
}

TrackIdentifier::Track TrackCheck::asOutputHoldsIt(const TrackIdentifier::Track &wanted,
                                                   const TrackIdentifier &source,
                                                   const TrackIdentifier &output) const
{
    // A Matroska output keeps every property of the source track unchanged.
    if (!output.isMp4())
        return wanted;
    TrackIdentifier::Track shown = wanted;
    // The codec as FFmpeg reads the source's track; text subtitles become timed text. MP4 has no
    // IETF languages, no track tags, and every track is enabled.
    const MediaIndex::Stream *stream = sourceStream(wanted);
    // With no FFmpeg stream for the track, the expected codec is empty.
    shown.codec = stream ? stream->codec : QString();
    if (wanted.type == TrackType::Subtitles && SubtitleTrack::isText(wanted.codecId))
        shown.codec = QStringLiteral("mov_text");
    shown.languageIetf.clear();
    shown.enabled = true;
    // The muxer marks the default tracks of a kind, or its first carried one when none is.
    const auto carried = [this](const TrackIdentifier::Track &track) {
        if (track.type == TrackType::Video)
            return track.id == m_sourceVideo;
        return std::none_of(
            m_request.dropped.cbegin(), m_request.dropped.cend(),
            [&track](const VerifyDroppedTrack &dropped) { return dropped.sourceId == track.id; });
    };
    bool anyDefault = false;
    int first = -1;
    for (const TrackIdentifier::Track &track : source.tracks()) {
        if (track.type != wanted.type || !carried(track))
            continue;
        if (first < 0)
            first = track.id;
        anyDefault = anyDefault || track.isDefault;
    }
    // Example: two carried audio tracks, 1 and 2, neither of them default, give track 1 default
    // and track 2 not. If either is default, each keeps its own flag.
    shown.isDefault = anyDefault ? wanted.isDefault : wanted.id == first;
    return shown;
}

QStringList TrackCheck::audioProblems(const TrackIdentifier::Track &wanted, const MediaIndex::Stream *stream,
                                      VerifyTrackResult &result) const
{
    // With no output stream, or one without packets, no timing is measured and the result's timing
    // fields stay unset.
    if (!stream || stream->packets == 0)
        return {QStringLiteral("has no audio in the output")};
    // A source whose audio starts late or ends early keeps only what it has.
    const MediaIndex::Stream *source = sourceStream(wanted);
    // Example: a cut from frame 0 whose video starts at 40 ms and whose audio starts at 0 expects
    // the audio 40 ms before the video. A later cut at 10 s into audio that starts at 0 expects an
    // offset of 0.
    const qint64 expectedOffset =
        source ? qMax(source->startNs, m_times.keptStartNs) - m_times.firstSourceNs : 0;
    qint64 expectedLength = m_times.videoEndNs - m_times.videoStartNs;
    // The expected length adds up each span's overlap with the source audio's own start and end; a
    // span the audio does not reach adds 0. Without a source stream, the output video's length is
    // used.
    if (source && !m_times.spans.isEmpty()) {
        expectedLength = 0;
        for (const QPair<qint64, qint64> &span : m_times.spans)
            expectedLength +=
                qMax<qint64>(0, qMin(span.second, source->endNs) - qMax(span.first, source->startNs));
    }
    const qint64 offset = stream->startNs - m_times.videoStartNs - expectedOffset;
    const qint64 difference = (stream->endNs - stream->startNs) - expectedLength;
    // Example: a 20 ms first audio packet and a 40 ms video frame allow 60 ms of length
    // difference, and 21 ms at the start.
    const qint64 tolerance = stream->firstDurationNs + m_times.videoFrameNs;
    // The cut lands on an audio frame; Matroska rounds to a millisecond.
    const qint64 startTolerance = stream->firstDurationNs + 1000000;
    result.startOffsetMs = double(offset) / 1e6;
    result.durationDifferenceMs = double(difference) / 1e6;
    result.toleranceMs = double(tolerance) / 1e6;
    QStringList problems;
    if (std::llabs(offset) > startTolerance)
        problems << QStringLiteral("starts %1 ms %2 its place against the video (allowed: %3 ms)")
                        .arg(msText(std::llabs(offset)),
                             offset > 0 ? QStringLiteral("after") : QStringLiteral("before"),
                             msText(startTolerance));
    if (std::llabs(difference) > tolerance)
        problems << QStringLiteral("lasts %1 ms, the source's audio over the kept times %2 ms "
                                   "(allowed difference: %3 ms)")
                        .arg(msText(stream->endNs - stream->startNs), msText(expectedLength),
                             msText(tolerance));
    return problems;
}

QStringList TrackCheck::cueProblems(const TrackIdentifier::Track &wanted, const MediaIndex::Stream *stream,
                                    const KeptTimes &kept, VerifyTrackResult &result) const
{
    const MediaIndex::Stream *source = sourceStream(wanted);
    // ASS and SSA times are centiseconds; the others' milliseconds, as Matroska's.
    const bool centiseconds = wanted.codec.startsWith(QLatin1String("SubStation"));
    const qint64 tolerance = centiseconds ? 6000000 : 1000000;
    const KeptTimes::CueComparison cues = kept.compareCues(
        source ? source->cues : QList<MediaIndex::Cue>(), stream ? stream->cues : QList<MediaIndex::Cue>(),
        m_times.videoFrameNs + tolerance, tolerance, SubtitleTrack::isBitmap(wanted.codecId));
    result.cues = cues.found;
    result.expectedCues = cues.expected;
    result.shortCues = cues.shortCues;
    return cues.problems;
}
