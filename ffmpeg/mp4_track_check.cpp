/*
 * Decides, per track and before any muxing, whether a cut's video, audio and subtitle tracks are
 * copied, converted or refused in an MP4, M4V or MOV output. checkMp4Tracks gathers the carried
 * tracks from the SourceInfo, sorts them by track ID and hands each to the rule function for its
 * type, which matches the Matroska codec id against the flavour. A rule's text may hold a %1 that
 * is later filled with the container name, and is prefixed with the track's description. refusals
 * and warnings then split the verdicts by kind, and needsExperimental records whether any rule
 * asked for an experimental mapping.
 */
#include "ffmpeg/mp4_track_check.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

// Strings here translate under the Mp4TrackCheck context, since they live outside any QObject.
QString tr(const char *text)
{
    return QCoreApplication::translate("Mp4TrackCheck", text);
}

using Kind = Mp4TrackVerdict::Kind;

// A verdict before it names its track.
struct Rule
{
    // A default Rule is a plain copy with no text; checkMp4Tracks overwrites it before use.
    Kind kind = Kind::Copied;
    QString text;
    bool experimental = false;
};

// With the default empty warning the verdict gets no text, so the track shows in neither refusals
// nor warnings.
Rule copied(const QString &warning = QString())
{
    return {Kind::Copied, warning, false};
}

Rule refused(const QString &reason)
{
    return {Kind::Refused, reason, false};
}

// Exact, case-sensitive comparison against each id; an empty list gives false.
bool oneOf(const QString &codecId, std::initializer_list<const char *> ids)
{
    return std::any_of(ids.begin(), ids.end(),
                       [&codecId](const char *id) { return codecId == QLatin1String(id); });
}

QString onlyIn(const QString &what, const QString &flavours)
{
    // The three arguments fill %1, %2 and %3 in one pass, and %2 gets a literal "%1" back, so the
    // result still holds a placeholder for the container name. For example what "this audio",
    // flavours ".mp4" and a MOV output end as "this audio cannot go into MOV; choose a .mp4 or
    // .mkv output".
    return tr("%1 cannot go into %2; choose a %3 or .mkv output").arg(what, QStringLiteral("%1"), flavours);
}

Rule videoRule(const QString &codecId, Mp4Flavour flavour)
{
    // AVC is copied into every flavour; HEVC into MP4 and MOV but not M4V; any other video is
    // refused.
    if (codecId == QLatin1String("V_MPEG4/ISO/AVC"))
        return copied();
    if (codecId == QLatin1String("V_MPEGH/ISO/HEVC") && flavour != Mp4Flavour::M4v)
        return copied();
    return refused(tr("video of this kind cannot go into %1; choose a .mkv output"));
}

// The end of the last frame, which Matroska trims by its duration, is not trimmed by FFmpeg 5.1's MP4
// muxer: the encoder's padding there is played.
QString paddingPlayed()
{
    return tr("the padding at the end of its last frame is played in %1 (a few milliseconds longer)");
}

Rule audioRule(const QString &codecId, Mp4Flavour flavour)
{
    const bool mp4 = flavour == Mp4Flavour::Mp4;
    const bool mov = flavour == Mp4Flavour::Mov;
    // Any id starting with A_AAC, and AC-3, are copied before any flavour test, and every later
    // copy needs MP4 or MOV, so these are the only audio an M4V output accepts.
    if (codecId.startsWith(QLatin1String("A_AAC")) || codecId == QLatin1String("A_AC3"))
        return copied();
    if (oneOf(codecId, {"A_EAC3", "A_DTS"}))
        return mp4 || mov ? copied() : refused(onlyIn(tr("this audio"), QStringLiteral(".mp4, .mov")));
    // FFmpeg 5.1 writes these only as an experimental mapping, and only in MP4; it reads them back
    // unchanged, but players are few.
    if (oneOf(codecId, {"A_FLAC", "A_TRUEHD"})) {
        if (!mp4)
            return refused(onlyIn(tr("this audio"), QStringLiteral(".mp4")));
        // The only rule marked experimental; its warning names the container through %1.
        return {Kind::Copied, tr("few players play this audio in %1"), true};
    }
    if (codecId == QLatin1String("A_OPUS"))
        return mp4 ? copied(paddingPlayed()) : refused(onlyIn(tr("Opus audio"), QStringLiteral(".mp4")));
    if (codecId == QLatin1String("A_MPEG/L3"))
        return mp4 || mov ? copied(paddingPlayed())
                          : refused(onlyIn(tr("MP3 audio"), QStringLiteral(".mp4, .mov")));
    // In MP4 FFmpeg labels MPEG layer 2 as MP3, and reads it back as such.
    if (codecId == QLatin1String("A_MPEG/L2"))
        return mov ? copied() : refused(onlyIn(tr("MPEG layer 2 audio"), QStringLiteral(".mov")));
    if (codecId == QLatin1String("A_VORBIS"))
        return mp4 || mov ? copied(tr("few players play Vorbis audio in %1"))
                          : refused(onlyIn(tr("Vorbis audio"), QStringLiteral(".mp4, .mov")));
    // FFmpeg 5.1 has no PCM mapping for MP4 (QuickTime has several).
    if (codecId.startsWith(QLatin1String("A_PCM/")))
        return mov ? copied() : refused(onlyIn(tr("PCM audio"), QStringLiteral(".mov")));
    // The muxer drops a last frame that is shorter than the others.
    if (codecId == QLatin1String("A_ALAC"))
        return refused(tr("ALAC audio loses its last frame in %1; choose a .mkv output"));
    // ALAC and any unlisted audio are refused in every flavour.
    return refused(tr("audio of this kind cannot go into %1; choose a .mkv output"));
}

Rule subtitleRule(const QString &codecId, Mp4Flavour flavour)
{
    // Both text kinds are converted in every flavour; of the rest, only the VobSub wording depends
    // on the flavour, and every other id is refused.
    if (codecId == QLatin1String("S_TEXT/UTF8"))
        return {Kind::Converted, tr("written as timed text (mov_text)"), false};
    if (oneOf(codecId, {"S_TEXT/ASS", "S_TEXT/SSA"}))
        return {Kind::Converted,
                tr("written as timed text (mov_text): its ASS styling (fonts, positions, effects) is lost"),
                false};
    if (codecId == QLatin1String("S_HDMV/PGS"))
        return refused(tr("PGS (Blu-ray) bitmap subtitles cannot go into %1; choose a .mkv output"));
    // FFmpeg 5.1 writes them into MP4 without their end times: each picture stays until the next.
    if (codecId == QLatin1String("S_VOBSUB"))
        return refused(
            flavour == Mp4Flavour::Mp4
                ? tr("VobSub (DVD) bitmap subtitles lose their end times in %1; choose a .mkv output")
                : tr("VobSub (DVD) bitmap subtitles cannot go into %1; choose a .mkv output"));
    return refused(tr("subtitles of this kind cannot go into %1; choose a .mkv output"));
}

QString trackText(const Mp4TrackVerdict &verdict, const QString &name)
{
    // Builds, for example, "track 3 (audio, A_AAC, "Commentary")"; the quoted name is left out
    // when it is empty.
    QString text = QStringLiteral("%1, %2").arg(verdict.type, verdict.codecId);
    if (!name.isEmpty())
        text += QStringLiteral(", \"%1\"").arg(name);
    return tr("track %1 (%2)").arg(verdict.trackId).arg(text);
}

} // namespace

std::optional<Mp4Flavour> mp4FlavourOf(const QString &outputPath)
{
    // suffix() takes what follows the last dot, lowercased, so "Film.MOV" gives Mov and
    // "a.mp4.mkv" gives none.
    const QString suffix = QFileInfo(outputPath).suffix().toLower();
    if (suffix == QLatin1String("mp4"))
        return Mp4Flavour::Mp4;
    if (suffix == QLatin1String("m4v"))
        return Mp4Flavour::M4v;
    if (suffix == QLatin1String("mov"))
        return Mp4Flavour::Mov;
    return std::nullopt;
}

QString mp4FlavourName(Mp4Flavour flavour)
{
    switch (flavour) {
    case Mp4Flavour::Mp4:
        return QStringLiteral("MP4");
    case Mp4Flavour::M4v:
        return QStringLiteral("M4V");
    case Mp4Flavour::Mov:
        return QStringLiteral("MOV");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

// Every refused rule carries a text, so each refused track gives one entry.
QStringList Mp4TrackCheck::refusals() const
{
    QStringList texts;
    for (const Mp4TrackVerdict &track : tracks) {
        if (track.kind == Kind::Refused)
            texts << track.text;
    }
    return texts;
}

QStringList Mp4TrackCheck::warnings() const
{
    QStringList texts;
    for (const Mp4TrackVerdict &track : tracks) {
        // Copied and converted verdicts count only when they carry a text.
        if (track.kind != Kind::Refused && !track.text.isEmpty())
            texts << track.text;
    }
    return texts;
}

Mp4TrackCheck checkMp4Tracks(const SourceInfo &source, Mp4Flavour flavour)
{
    // Each carried track in the one shape the rules need.
    struct Carried
    {
        int trackId;
        QString type;
        QString codecId;
        QString name;
    };
    QList<Carried> carried;
    if (source.hasVideo())
        carried.append(
            {source.videoTrackId, QStringLiteral("video"), source.videoCodecId, source.videoTrack.name});
    for (const AudioTrack &track : source.audioTracks)
        carried.append({track.trackId, QStringLiteral("audio"), track.codecId, track.name});
    for (const SubtitleTrack &track : source.subtitleTracks) {
        // Subtitle tracks that are neither text nor bitmap get no verdict at all.
        if (SubtitleTrack::isText(track.codecId) || SubtitleTrack::isBitmap(track.codecId))
            carried.append({track.trackId, QStringLiteral("subtitles"), track.codecId, track.name});
    }
    // The stable sort keeps the gathering order (video, audio, subtitles) among equal IDs.
    std::stable_sort(carried.begin(), carried.end(),
                     [](const Carried &a, const Carried &b) { return a.trackId < b.trackId; });

    const QString container = mp4FlavourName(flavour);
    Mp4TrackCheck check;
    for (const Carried &track : carried) {
        Rule rule;
        // The type string set above picks the rule; anything not video or audio is subtitles.
        if (track.type == QLatin1String("video"))
            rule = videoRule(track.codecId, flavour);
        else if (track.type == QLatin1String("audio"))
            rule = audioRule(track.codecId, flavour);
        else
            rule = subtitleRule(track.codecId, flavour);
        Mp4TrackVerdict verdict;
        verdict.trackId = track.trackId;
        verdict.type = track.type;
        verdict.codecId = track.codecId;
        verdict.kind = rule.kind;
        if (!rule.text.isEmpty()) {
            // Only texts with a %1 get the container name. For example ALAC in MOV ends as "track
            // 2 (audio, A_ALAC): ALAC audio loses its last frame in MOV; choose a .mkv output."
            const QString what =
                rule.text.contains(QLatin1String("%1")) ? rule.text.arg(container) : rule.text;
            verdict.text = trackText(verdict, track.name) + QStringLiteral(": ") + what + QLatin1Char('.');
        }
        // One experimental rule makes the whole check need experimental mappings.
        check.needsExperimental = check.needsExperimental || rule.experimental;
        check.tracks << verdict;
    }
    return check;
}
