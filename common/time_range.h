#pragma once

#include "common/rational.h"

#include <QList>

// A kept span of the source in seconds, as exact fractions (frames * den / num of the rate).
struct TimeRange
{
    Rational start;
    Rational end;
};

using TimeRanges = QList<TimeRange>;
