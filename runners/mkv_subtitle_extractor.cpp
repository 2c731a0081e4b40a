/*
 * Extracts chosen subtitle tracks of a source with mkvextract. extract drops tracks whose codec
 * maps to no extension, then runs one call naming a target file per remaining track; succeeded
 * keeps, in order, each track whose file exists afterwards. createCall and succeeded both build
 * paths with outputPath, so the files checked are the ones requested.
 */
#include "runners/mkv_subtitle_extractor.h"

#include <QDir>
#include <QFileInfo>

MkvSubtitleExtractor::MkvSubtitleExtractor(QObject *parent) : MkvExtractRunner(parent)
{
    setObjectName(QStringLiteral("MkvSubtitleExtractor"));
    registerSubtitleTrackMetaType();
}

QString MkvSubtitleExtractor::extensionFor(const QString &codecId)
{
    // Ids are compared exactly after trimming; any other codec gives an empty extension, which
    // extract and createCall both treat as "skip".
    const QString id = codecId.trimmed();
    if (id == QLatin1String("S_TEXT/UTF8"))
        return QStringLiteral("srt");
    if (id == QLatin1String("S_TEXT/ASS"))
        return QStringLiteral("ass");
    if (id == QLatin1String("S_TEXT/SSA"))
        return QStringLiteral("ssa");
    if (id == QLatin1String("S_VOBSUB"))
        return QStringLiteral("idx");
    if (id == QLatin1String("S_HDMV/PGS"))
        return QStringLiteral("pgs");
    return QString();
}

QString MkvSubtitleExtractor::outputPath(const QString &source, const SubtitleTrack &track,
                                         const QString &tempFolder)
{
    // A track 3 with codec S_TEXT/UTF8 ends in "_track3.srt" after the source's stem, with native
    // separators.
    return QDir::toNativeSeparators(outputFolder(source, tempFolder) + QDir::separator() + stemOf(source) +
                                    QStringLiteral("_track%1.").arg(track.trackId) +
                                    extensionFor(track.codecId));
}

ToolCall MkvSubtitleExtractor::createCall(const QString &source, const QList<SubtitleTrack> &tracks,
                                          const QString &tempFolder) const
{
    ToolCall call(program());
    call.add(QStringLiteral("tracks"));
    call.addPath(source);
    for (const SubtitleTrack &track : tracks) {
        // Filtered here too, so createCall alone yields a usable call for any list.
        if (extensionFor(track.codecId).isEmpty())
            continue;
        call.addPrefixedPath(QString::number(track.trackId) + QLatin1Char(':'),
                             outputPath(source, track, tempFolder));
    }
    return call;
}

void MkvSubtitleExtractor::extract(QString source, QList<SubtitleTrack> tracks, QString tempFolder)
{
    // All results are cleared first, so a run that extracts nothing leaves no earlier files
    // behind.
    m_subtitleFiles.clear();
    m_subtitleTracks.clear();
    m_pendingTracks.clear();
    m_source = source;
    m_tempFolder = tempFolder;

    for (const SubtitleTrack &track : qAsConst(tracks)) {
        if (extensionFor(track.codecId).isEmpty()) {
            emit sendInfos(tr(" skipping subtitle track %1: codec %2 has no supported file format")
                               .arg(track.trackId)
                               .arg(track.codecId));
            continue;
        }
        m_pendingTracks << track;
    }
    // mkvextract is not started; finished(0) is emitted directly after clearResult.
    if (m_pendingTracks.isEmpty()) {
        emit sendInfos(tr(" no subtitle track to extract"));
        clearResult();
        emit finished(0);
        return;
    }
    startExtraction(QStringLiteral("Mkv subtitle extractor call: "),
                    createCall(source, m_pendingTracks, tempFolder));
}

void MkvSubtitleExtractor::succeeded()
{
    // Only tracks whose file exists are kept, so subtitleFiles and subtitleTracks stay paired
    // index by index; a missing file is logged, not treated as a failure.
    for (const SubtitleTrack &track : qAsConst(m_pendingTracks)) {
        const QString path = outputPath(m_source, track, m_tempFolder);
        if (!QFileInfo::exists(path)) {
            emit sendInfos(tr(" subtitle track %1 was not written to %2").arg(track.trackId).arg(path));
            continue;
        }
        m_subtitleFiles << path;
        m_subtitleTracks << track;
    }
}
