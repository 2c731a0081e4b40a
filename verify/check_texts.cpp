/*
 * Turns measured values into the words of the check's messages: milliseconds, decibels, yes or no,
 * and the first tag that differs between two lists.
 */
#include "verify/check_texts.h"

#include <QRegularExpression>

#include <cmath>

QString msText(qint64 ns)
{
    // The number gets three fixed decimals, then the regex drops trailing zeros and a bare point.
    // 40000000 gives "40.000", then "40"; 41500000 gives "41.5".
    return QString::number(double(ns) / 1e6, 'f', 3).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

QString dbText(double db)
{
    return std::isfinite(db) ? QString::number(db, 'f', 1) + QStringLiteral(" dB")
                             : QStringLiteral("identical");
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Missing source tags are reported before extra output tags. Only when every entry appears in both
// lists, as with differing duplicates, are the counts alone reported. Entries over 80 characters
// are cut.
QString tagProblem(const QStringList &output, const QStringList &source)
{
    const auto shown = [](const QString &entry) {
        return entry.size() > 80 ? entry.left(80) + QStringLiteral("... (%1 characters)").arg(entry.size())
                                 : entry;
    };
    for (const QString &entry : source) {
        if (!output.contains(entry))
            return QStringLiteral("tag \"%1\" is missing from the output").arg(shown(entry));
    }
    for (const QString &entry : output) {
        if (!source.contains(entry))
            return QStringLiteral("the output has tag \"%1\", the source has not").arg(shown(entry));
    }
    return QStringLiteral("has %1 tags in the output, %2 in the source")
        .arg(output.size())
        .arg(source.size());
}
