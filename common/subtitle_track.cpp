/*
 * Registers SubtitleTrack with Qt's meta-type system and classifies Matroska subtitle codec ids by
 * exact, case-sensitive string match; any unlisted id is neither bitmap nor text.
 */
#include "common/subtitle_track.h"

#include <QList>

void registerSubtitleTrackMetaType()
{
    qRegisterMetaType<SubtitleTrack>("SubtitleTrack");
    qRegisterMetaType<QList<SubtitleTrack>>("QList<SubtitleTrack>");
}

bool SubtitleTrack::isBitmap(const QString &codecId)
{
    return codecId == QLatin1String("S_VOBSUB") || codecId == QLatin1String("S_HDMV/PGS");
}

bool SubtitleTrack::isText(const QString &codecId)
{
    return codecId == QLatin1String("S_TEXT/UTF8") || codecId == QLatin1String("S_TEXT/ASS") ||
           codecId == QLatin1String("S_TEXT/SSA");
}
