/*
 * Builds and starts mkvextract "timecodes_v2" calls, for one track or for several in one pass,
 * each track writing its time codes to a text file. createCall() or extractTracks() stores the
 * first or only output file, and succeeded() hands that file on through the timecodes signal.
 */
#include "runners/mkv_time_extractor.h"

#include <QDir>

MkvTimeExtractor::MkvTimeExtractor(QObject *parent) : MkvExtractRunner(parent)
{
    setObjectName(QStringLiteral("MkvTimeExtractor"));
}

void MkvTimeExtractor::extract(QString source, QString trackId, QString tempFolder)
{
    startExtraction(QStringLiteral("Mkv time code extractor call: "),
                    createCall(source, trackId, tempFolder));
}

ToolCall MkvTimeExtractor::createCall(const QString &source, const QString &trackId,
                                      const QString &tempFolder)
{
    m_timecodeFile = outputPath(source, tempFolder);
    // A blank or all-space trackId falls back to track 0, so " 3 " gives "3:" and "" gives "0:".
    const QString track = trackId.trimmed().isEmpty() ? QStringLiteral("0") : trackId.trimmed();
    ToolCall call(program());
    call.add(QStringLiteral("timecodes_v2"));
    call.addPath(source);
    // One argument "TID:path"; addPrefixedPath does not add "./", so the output path is passed as
    // it stands.
    call.addPrefixedPath(track + QLatin1Char(':'), m_timecodeFile);
    return call;
}

void MkvTimeExtractor::extractTracks(const QString &source, const QList<QPair<int, QString>> &files)
{
    // Only the first file is reported by timecodes(); an empty list leaves it empty, and the call
    // then starts with no track selector.
    m_timecodeFile = files.isEmpty() ? QString() : files.first().second;
    ToolCall call(program());
    call.add(QStringLiteral("timecodes_v2"));
    call.addPath(source);
    for (const auto &file : files)
        call.addPrefixedPath(QString::number(file.first) + QLatin1Char(':'), file.second);
    startExtraction(QStringLiteral("Mkv time code extractor call: "), call);
}

QString MkvTimeExtractor::outputPath(const QString &source, const QString &tempFolder)
{
    // The source's stem plus ".txt_timecode" in the folder outputFolder() picks, with native
    // separators.
    return QDir::toNativeSeparators(outputFolder(source, tempFolder) + QDir::separator() + stemOf(source) +
                                    QStringLiteral(".txt_timecode"));
}

void MkvTimeExtractor::succeeded()
{
    // Sends the file that the last createCall() or extractTracks() stored.
    emit timecodes(m_timecodeFile);
}
