#pragma once

#include "common/source_info.h"

#include <QString>

// A source track the output does not carry, with the reason: one the job cannot cut, left out as
// asked, or one with nothing inside the kept times.
struct DroppedTrack
{
    SourceTrack track;
    QString reason;
};
