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

    // The reason as the report gives it.
    QString reportReason() const
    {
        return asked ? QStringLiteral("left out as asked: %1").arg(reason)
                     : QStringLiteral("left out: %1").arg(reason);
    }
};
