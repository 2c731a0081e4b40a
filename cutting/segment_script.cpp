#include "cutting/segment_script.h"

#include "app/helpers.h"

#include <QDir>

namespace {

bool fitsScriptString(const QString &text)
{
    return !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
           !text.contains(QLatin1Char('\r'));
}

} // namespace

QString SegmentScript::pathFor(const QString &source, const QString &tempFolder)
{
    return QDir::toNativeSeparators(tempFolder + QDir::separator() + baseNameOf(source) +
                                    QLatin1String(".avs"));
}

QString SegmentScript::fieldOrderLine(const QString &scanOrder)
{
    if (scanOrder == QLatin1String("bff") || scanOrder == QLatin1String("BFF"))
        return QStringLiteral("AssumeBFF()");
    if (scanOrder == QLatin1String("tff") || scanOrder == QLatin1String("TFF"))
        return QStringLiteral("AssumeTFF()");
    return QString();
}

QStringList SegmentScript::lines(const QString &source, const QString &lastLine, const QString &scanOrder,
                                 const QString &pluginPath, QString *error)
{
    for (const QString &path : {pluginPath, source}) {
        if (!fitsScriptString(path)) {
            if (error)
                *error = tr("Can't write the path %1 into an avisynth script.").arg(path);
            return {};
        }
    }
    const QString fieldOrder = fieldOrderLine(scanOrder);
    const QString threads = fieldOrder.isEmpty() ? QString() : QStringLiteral(", threads=1");
    return {QStringLiteral("LoadPlugin(\"%1\")").arg(pluginPath),
            QStringLiteral("LWLibavVideoSource(\"%1\"%2, cache=false)").arg(source, threads), fieldOrder,
            lastLine};
}
