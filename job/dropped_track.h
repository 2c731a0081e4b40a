#pragma once

#include "common/source_info.h"

#include <QString>

// A source track the output does not carry, with the reason: one the job cannot cut, left out as
// asked, or one with nothing inside the kept times.
struct DroppedTrack
{
    SourceTrack track;
    QString reason;
    bool asked = false; // left out because the settings ask to leave out what cannot be cut

    // A track the job leaves out because nothing of it lies in the kept times.
    static DroppedTrack unkept(int trackId, const QString &type, const QString &codecId, const QString &name,
                               const QString &reason)
    {
        SourceTrack track;
        track.trackId = trackId;
        track.type = type;
        track.codecId = codecId;
        track.name = name;
        return {track, reason, false};
    }

    // The reason as the report gives it.
    QString reportReason() const
    {
        return asked ? QStringLiteral("left out as asked: %1").arg(reason)
                     : QStringLiteral("left out: %1").arg(reason);
    }
};
