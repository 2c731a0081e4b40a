#include "common/subtitle_track.h"

#include <QList>

void registerSubtitleTrackMetaType()
{
    qRegisterMetaType<SubtitleTrack>("SubtitleTrack");
    qRegisterMetaType<QList<SubtitleTrack>>("QList<SubtitleTrack>");
}
