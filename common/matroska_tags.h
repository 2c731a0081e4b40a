#pragma once

#include <QString>
#include <QStringList>

// The statistics mkvmerge writes into every track's tags (bit rate, duration, counts): they describe
// the file they are in, so a cut gets its own and the source's are not carried.
inline bool isStatisticsTagName(const QString &name)
{
    static const QStringList names = {
        QStringLiteral("BPS"),
        QStringLiteral("DURATION"),
        QStringLiteral("NUMBER_OF_FRAMES"),
        QStringLiteral("NUMBER_OF_BYTES"),
        QStringLiteral("_STATISTICS_WRITING_APP"),
        QStringLiteral("_STATISTICS_WRITING_DATE_UTC"),
        QStringLiteral("_STATISTICS_TAGS"),
    };
    return names.contains(name);
}
