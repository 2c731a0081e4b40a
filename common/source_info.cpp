/*
 * Derives readable values from the raw H.264 parameter-set fields in StreamParameters; each
 * returns empty or 0 when the stream was not parsed (valid false) or the fields it needs are
 * absent.
 */
#include "common/source_info.h"

QString StreamParameters::sampleAspectRatio() const
{
    // Table E-1 of H.264: the sample aspect ratios of aspect_ratio_idc 1..16; 255 names its own.
    static const int table[][2] = {{1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                   {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
                                   {160, 99}, {4, 3},   {3, 2},   {2, 1}};
    if (!valid || !aspectRatioPresent)
        return QString();
    int width = 0;
    int height = 0;
    // Example: aspectRatioIdc 14 picks table[13], giving "4:3"; 255 takes sarWidth:sarHeight; 0
    // and 17..254 leave width 0 and give empty.
    if (aspectRatioIdc >= 1 && aspectRatioIdc <= 16) {
        width = table[aspectRatioIdc - 1][0];
        height = table[aspectRatioIdc - 1][1];
    } else if (aspectRatioIdc == 255) {
        width = sarWidth;
        height = sarHeight;
    }
    if (width <= 0 || height <= 0)
        return QString();
    return QStringLiteral("%1:%2").arg(width).arg(height);
}

QString StreamParameters::level() const
{
    if (!valid || levelIdc <= 0)
        return QString();
    // Level 1b: level_idc 9 in the High profiles, 11 with constraint_set3 in the others.
    const bool highProfile = profileIdc >= 100;
    if (levelIdc == 9 || (levelIdc == 11 && constraintSet3 && !highProfile))
        return QStringLiteral("1b");
    return QString::number(levelIdc);
}

int StreamParameters::frameSamples() const
{
    if (!valid || widthMbsMinus1 < 0 || heightMapUnitsMinus1 < 0)
        return 0;
    // Counts the frame in 16x16 macroblocks; without frame_mbs_only a map unit is a field high,
    // hence doubled: minus-one values 119 and 33, interlaced, give 120*16 by 34*16*2, that is 1920
    // by 1088.
    return (widthMbsMinus1 + 1) * 16 * (heightMapUnitsMinus1 + 1) * 16 * (frameMbsOnly ? 1 : 2);
}
