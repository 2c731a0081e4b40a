#include "verify/track_identifier.h"

#include "runners/tool_locator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

bool TrackIdentifier::identify(const QString &path, const std::atomic<bool> &abort)
{
    QProcess process;
    process.start(ToolLocator::executable(ToolLocator::mkvmerge()),
                  {QStringLiteral("--ui-language"), QStringLiteral("en_US"), QStringLiteral("-J"), path});
    if (!process.waitForStarted()) {
        m_error = QStringLiteral("Cannot start mkvmerge: %1").arg(process.errorString());
        return false;
    }
    process.closeWriteChannel();
    while (!process.waitForFinished(100)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (abort) {
            process.kill();
            process.waitForFinished();
            m_error = QStringLiteral("Aborted");
            return false;
        }
    }
    const QByteArray output = process.readAllStandardOutput();
    // -J reports an unreadable file in its JSON and exits 2.
    if (process.exitStatus() != QProcess::NormalExit || !parse(output)) {
        m_error = QStringLiteral("mkvmerge cannot identify %1").arg(path);
        return false;
    }
    return true;
}

bool TrackIdentifier::parse(const QByteArray &json)
{
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    if (!root.value(QStringLiteral("tracks")).isArray())
        return false;
    m_tracks.clear();
    for (const QJsonValue &value : root.value(QStringLiteral("tracks")).toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonObject properties = object.value(QStringLiteral("properties")).toObject();
        Track track;
        track.id = object.value(QStringLiteral("id")).toInt(-1);
        track.type = object.value(QStringLiteral("type")).toString();
        track.codec = object.value(QStringLiteral("codec")).toString();
        track.language = properties.value(QStringLiteral("language")).toString();
        track.languageIetf = properties.value(QStringLiteral("language_ietf")).toString();
        track.name = properties.value(QStringLiteral("track_name")).toString();
        track.isDefault = properties.value(QStringLiteral("default_track")).toBool();
        track.forced = properties.value(QStringLiteral("forced_track")).toBool();
        track.enabled = properties.value(QStringLiteral("enabled_track")).toBool(true);
        track.displayDimensions = properties.value(QStringLiteral("display_dimensions")).toString();
        track.pixelDimensions = properties.value(QStringLiteral("pixel_dimensions")).toString();
        m_tracks << track;
    }
    return true;
}
