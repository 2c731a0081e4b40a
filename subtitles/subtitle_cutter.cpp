/*
 * Sends a job's subtitle files to the ASS or SRT cutter by file ending and collects the results.
 * Both cutters are children built with their debug flag on, so their trace and error lines are
 * forwarded through message(). cutSubtitles() runs synchronously. It clears the previous results
 * and passes every file through unchanged when there are no cuts. Otherwise it cuts text subtitles
 * one after another and stops with finished(-1) at the first one that cannot be cut. m_cutFiles
 * and m_shortCues grow together, one count for each listed file.
 */
#include "subtitles/subtitle_cutter.h"

#include "subtitles/ass_cutter.h"
#include "subtitles/srt_cutter.h"

#include <QFileInfo>

SubtitleCutter::SubtitleCutter(QObject *parent)
    : QObject(parent), m_assCutter(new AssCutter(this, true)), m_srtCutter(new SrtCutter(this, true))
{
    connect(m_assCutter, &Cutter::message, this, &SubtitleCutter::message);
    connect(m_srtCutter, &Cutter::message, this, &SubtitleCutter::message);
}

void SubtitleCutter::setMinimumDuration(double seconds)
{
    m_assCutter->setMinimumDuration(seconds);
    m_srtCutter->setMinimumDuration(seconds);
}

QString SubtitleCutter::outputNameOf(const QString &element)
{
    QString name = element;
    // Example: "/tmp/subs/track.srt" becomes "/tmp/subs/track_cut.srt". In "/tmp/a.b/track" the
    // last dot comes before the last '/', so it becomes "/tmp/a.b/track_cut".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const int separator = name.lastIndexOf(QLatin1Char('/'));
    // A dot in a folder name is no extension: the name then just gets "_cut" at its end.
    if (dot > separator)
        name.insert(dot, QLatin1String("_cut"));
    else
        name += QLatin1String("_cut");
    return name.trimmed();
}

void SubtitleCutter::cutSubtitles(const QStringList &elements, const TimeRanges &cutList,
                                  const QString &tempFolder)
{
    m_cutFiles.clear();
    m_shortCues.clear();
    m_failure.clear();
    emit sendInfos(QStringLiteral("cutSubtitles"));
    emit sendInfos(QStringLiteral(" elements:\n  ") + elements.join(QStringLiteral("\n  ")));
    emit sendInfos(QStringLiteral(" cutList:"));
    for (const TimeRange &cut : cutList)
        emit sendInfos(QStringLiteral("  ") + QString::number(cut.start.toDouble()) + QLatin1Char('-') +
                       QString::number(cut.end.toDouble()));
    emit sendInfos(QStringLiteral(" tempFolder: ") + tempFolder);
    m_tempFolder = tempFolder;

    if (elements.isEmpty()) {
        emit sendInfos(QStringLiteral("ELEMENTS IS EMPTY!"));
        emit finished(0);
        return;
    }
    if (cutList.isEmpty()) {
        emit sendInfos(QStringLiteral("CUTLIST IS EMPTY!"));
        // Without cuts, the inputs are reported as the results themselves, with no cue dropped.
        m_cutFiles = elements;
        for (int i = 0; i < elements.size(); ++i)
            m_shortCues << 0;
        emit finished(0);
        return;
    }

    for (const QString &element : elements) {
        const QString outputName = outputNameOf(element);
        emit sendInfos(QStringLiteral(" output name: ") + outputName);
        // The test is on the end of the whole lower-cased path, so "track.SRT" matches, and a dot
        // before the ending is not required.
        const QString ending = element.toLower();
        Cutter *cutter = nullptr;
        if (ending.endsWith(QLatin1String("pgs"))) {
            emit sendInfos(QStringLiteral(" cutting pgs subtitle"));
        } else if (ending.endsWith(QLatin1String("srt"))) {
            emit sendInfos(QStringLiteral(" cutting srt subtitle"));
            cutter = m_srtCutter;
        } else if (ending.endsWith(QLatin1String("ssa")) || ending.endsWith(QLatin1String("ass"))) {
            emit sendInfos(QStringLiteral(" cutting ass subtitle"));
            cutter = m_assCutter;
        } else if (ending.endsWith(QLatin1String("idx"))) {
            emit sendInfos(QStringLiteral(" cutting idx/sub subtitle"));
        } else {
            emit sendInfos(tr("Ignoring %1 since I don't know it's format.").arg(element));
        }
        // PGS, idx/sub and unknown files get no cutter. They are left out of cutFiles() and
        // shortCues() without failing the call.
        if (!cutter)
            continue;
        // A track without cues (mkvextract writes a byte-order mark only) stays a track without cues.
        if (cutter == m_srtCutter && QFileInfo(element).isReadable() &&
            Cutter::readText(element, QStringLiteral("auto")).trimmed().isEmpty()) {
            // The lone line break is not empty, so saveText() accepts it and writes an SRT file
            // with no cue.
            if (!cutter->saveText(QStringLiteral("\n"), outputName)) {
                m_failure = tr("Cannot cut the subtitles %1: %2").arg(element, cutter->failure());
                emit finished(-1);
                return;
            }
            emit sendInfos(tr("%1 holds no cue; the track stays without cues: %2").arg(element, outputName));
            m_cutFiles << outputName;
            m_shortCues << 0;
            continue;
        }

        // cut() runs to its end inside this call. An empty outputFile() afterwards means it
        // failed, and failure() then holds its last error.
        cutter->cut(element, outputName, cutList);
        const QString result = cutter->outputFile();
        if (result.trimmed().isEmpty()) {
            // Files cut before this one stay in cutFiles(), but the call ends here with
            // finished(-1).
            m_failure = tr("Cannot cut the subtitles %1: %2").arg(element, cutter->failure());
            emit sendInfos(m_failure);
            emit finished(-1);
            return;
        }
        emit sendInfos(tr("Finished cutting %1, output: %2").arg(element, result));
        m_cutFiles << result;
        m_shortCues << cutter->shortEntries();
    }
    emit finished(0);
}
