/*
 * Builds and starts one mkvextract "tracks" call that writes track 0 of a piece to a raw stream
 * named after the source with ".264". The call is the same whatever trackId and extension are
 * given.
 */
#include "runners/mkv_video_extractor.h"

#include <QDir>

MkvVideoExtractor::MkvVideoExtractor(QObject *parent) : MkvExtractRunner(parent)
{
    setObjectName(QStringLiteral("MkvVideoExtractor"));
}

void MkvVideoExtractor::extract(QString source, QString trackId, QString extension, QString tempFolder)
{
    startExtraction(QStringLiteral("Mkv extractor call: "),
                    createCall(source, trackId, extension, tempFolder));
}

ToolCall MkvVideoExtractor::createCall(const QString &source, const QString &trackId,
                                       const QString &extension, const QString &tempFolder) const
{
    Q_UNUSED(trackId)
    Q_UNUSED(extension)
    ToolCall call(program());
    call.add(QStringLiteral("tracks"));
    call.addPath(source);
    // Track 0 is always selected, and the path comes from outputPath(), so extract() and
    // outputPath() name the same file.
    call.addPrefixedPath(QStringLiteral("0:"), outputPath(source, tempFolder));
    return call;
}

QString MkvVideoExtractor::outputPath(const QString &source, const QString &tempFolder)
{
    return QDir::toNativeSeparators(outputFolder(source, tempFolder) + QDir::separator() + stemOf(source) +
                                    QStringLiteral(".264"));
}
