/*
 * Decides, before any work, which source tracks an MP4-family output keeps, and refuses the job or
 * drops tracks as the settings allow. The first pass over the verdicts only looks for a refusal,
 * so a refused job leaves the analysis and the sink untouched. The second pass then warns of
 * converted tracks and takes refused ones out of the source's audio and subtitle lists, recording
 * each as dropped.
 */
#include "job/mp4_output_tracks.h"

#include "common/message_sink.h"
#include "ffmpeg/mp4_track_check.h"
#include "job/analyse_stage.h"
#include "job/cut_job_settings.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Mp4OutputTracks", text);
}

// Erase-remove of every entry with the track ID; a list without it stays as it is.
template <typename List> void removeTrack(List &tracks, int trackId)
{
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                [trackId](const auto &track) { return track.trackId == trackId; }),
                 tracks.end());
}

} // namespace

QString decideMp4OutputTracks(Analysis &analysis, const CutJobSettings &settings, MessageSink &sink)
{
    const std::optional<Mp4Flavour> flavour = mp4FlavourOf(settings.output);
    // Not an MP4-family output: nothing to decide, and the analysis stays unchanged.
    if (!flavour)
        return QString();
    SourceInfo &source = analysis.source;
    const Mp4TrackCheck check = checkMp4Tracks(source, *flavour);
    for (const Mp4TrackVerdict &verdict : check.tracks) {
        if (verdict.kind != Mp4TrackVerdict::Kind::Refused)
            continue;
        // Without its video there is no cut to write.
        if (!settings.dropUncuttable || verdict.type == QLatin1String("video"))
            return tr("The output %1 cannot hold every track of the source: %2")
                .arg(settings.output, verdict.text);
    }
    for (const Mp4TrackVerdict &verdict : check.tracks) {
        if (verdict.kind != Mp4TrackVerdict::Kind::Refused) {
            if (!verdict.text.isEmpty())
                sink.warning(QLatin1Char(' ') + verdict.text);
            continue;
        }
        // The dropped entry is copied from the source's full track list; when the ID is not there,
        // one is built from the verdict with an empty last field.
        const auto track =
            std::find_if(source.tracks.cbegin(), source.tracks.cend(),
                         [&verdict](const SourceTrack &t) { return t.trackId == verdict.trackId; });
        SourceTrack dropped = track != source.tracks.cend()
                                  ? *track
                                  : SourceTrack{verdict.trackId, verdict.type, verdict.codecId, QString()};
        sink.warning(QLatin1Char(' ') + tr("left out, as asked: %1").arg(verdict.text));
        analysis.droppedTracks << DroppedTrack{dropped, verdict.text, true};
        // Only the audio and subtitle lists lose the track; source.tracks keeps it, and a refused
        // video never gets this far.
        removeTrack(source.audioTracks, verdict.trackId);
        removeTrack(source.subtitleTracks, verdict.trackId);
    }
    return QString();
}
