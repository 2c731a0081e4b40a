#pragma once

#include <QString>

// How the frames of a video are scanned: whole frames, or two fields, the top or the bottom one first.
enum class ScanOrder
{
    Progressive,
    TopFieldFirst,
    BottomFieldFirst
};

// "tff", "bff" (either case) or anything else as progressive: the words the settings and the
// analysis use.
inline ScanOrder scanOrderFromText(const QString &text)
{
    if (text.compare(QLatin1String("tff"), Qt::CaseInsensitive) == 0)
        return ScanOrder::TopFieldFirst;
    if (text.compare(QLatin1String("bff"), Qt::CaseInsensitive) == 0)
        return ScanOrder::BottomFieldFirst;
    return ScanOrder::Progressive;
}
