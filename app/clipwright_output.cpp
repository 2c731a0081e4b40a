// The end of a job: the audio cut's end, the subtitle tracks, the final mux and the clean-up.
#include "app/clipwright.h"

#include "common/helpers.h"
#include "common/message_boxes.h"
#include "runners/mkv_merger.h"
#include "runners/mkv_subtitle_extractor.h"
#include "subtitles/subtitle_cutter.h"
#include "ui_clipwright.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

void Clipwright::mkvAudioCutFinished(int exitstate)
{
    // A negative exit state counts as a crash; any other value lets the job go on to the
    // subtitles.
    addInfo(tr("mkvAudioCut finished,.."));
    if (exitstate < 0) {
        resetWith(tr("Resetting since mkv split caller crashed,.."));
        return;
    }
    startSubtitleStage();
}

// Text subtitle tracks of the source are extracted and cut to the kept ranges; image
// subtitles (PGS, VobSub) and unknown formats cannot be cut by time and are left out.
void Clipwright::startSubtitleStage()
{
    QList<SubtitleTrack> textTracks;
    QStringList leftOut;
    // The choice goes by the file extension the extractor would use for the codec id: only srt,
    // ass and ssa are kept, every other track is logged as "id (codec)".
    for (const SubtitleTrack &track : qAsConst(m_subtitleTracks)) {
        const QString extension = MkvSubtitleExtractor::extensionFor(track.codecId);
        if (extension == QLatin1String("srt") || extension == QLatin1String("ass") ||
            extension == QLatin1String("ssa"))
            textTracks << track;
        else
            leftOut << QStringLiteral("%1 (%2)").arg(track.trackId).arg(track.codecId);
    }
    if (!leftOut.isEmpty()) {
        addInfo(QLatin1String(" ") + tr("subtitle tracks that cannot be cut by time are left out: %1")
                                         .arg(leftOut.join(QLatin1String(", "))));
    }
    // With no text track there is nothing to extract, and the job goes straight to the mux.
    if (textTracks.isEmpty()) {
        cleanUpAndMerge();
        return;
    }
    addInfo(tr("Extracting subtitle tracks,.."));
    m_subtitleExtractor->extract(m_inputFile, textTracks, m_tempFolder);
}

void Clipwright::mkvSubtitleExtractorFinished(int state)
{
    if (state < 0) {
        resetWith(tr("Resetting since subtitle extraction crashed,.."));
        return;
    }
    // The two lists are read as parallel: entry i of the files belongs to entry i of the tracks,
    // which cutSubtitleTracks depends on.
    m_extractedSubtitleFiles = m_subtitleExtractor->subtitleFiles();
    m_extractedSubtitleTracks = m_subtitleExtractor->subtitleTracks();
    if (m_extractedSubtitleFiles.isEmpty()) {
        cleanUpAndMerge();
        return;
    }
    // The subtitles are cut with the audio cut ranges, so the cut text stays in step with the cut
    // audio.
    m_subtitleCutter->cutSubtitles(m_extractedSubtitleFiles, m_audioCuts, m_tempFolder);
}

void Clipwright::mkvSubtitleCutterFinished(int state)
{
    if (state < 0) {
        resetWith(tr("Resetting since subtitle cutter crashed,.."));
        return;
    }
    m_cutSubtitleFiles = m_subtitleCutter->cutFiles();
    addInfo(QLatin1String("mkvSubtitleCutterFinished, output:\r\n") +
            m_cutSubtitleFiles.join(QLatin1String("\r\n")));
    cleanUpAndMerge();
}

// The source track of each cut subtitle file: a cut file is named after its extracted file
// with "_cut" before the extension.
QList<SubtitleTrack> Clipwright::cutSubtitleTracks() const
{
    QList<SubtitleTrack> tracks;
    for (const QString &cutFile : m_cutSubtitleFiles) {
        // The fallback when no extracted file matches: a track with no language that is not
        // default.
        SubtitleTrack track;
        track.language.clear();
        track.isDefault = false;
        // Bounded by the shorter of the two lists, so a length mismatch cannot read past either.
        for (int i = 0; i < m_extractedSubtitleFiles.count() && i < m_extractedSubtitleTracks.count(); ++i) {
            const QString extracted = m_extractedSubtitleFiles.at(i);
            const int dot = extracted.lastIndexOf(QLatin1Char('.'));
            // For example "/tmp/a.srt" is expected as "/tmp/a_cut.srt", and a name without a dot
            // such as "a" as "a_cut".
            const QString expected = dot < 0 ? extracted + QLatin1String("_cut")
                                             : QString(extracted).insert(dot, QLatin1String("_cut"));
            // The extracted name itself also matches, for a file that the cutter handed back under
            // its own name.
            if (cutFile == expected || cutFile == extracted) {
                track = m_extractedSubtitleTracks.at(i);
                break;
            }
        }
        tracks << track;
    }
    return tracks;
}

void Clipwright::cleanUpAndMerge()
{
    addInfo(QStringLiteral("cleanUpAndMerge,..."));
    // Sorted by name, so the merge and the lone-piece check below get the pieces in name order.
    std::sort(m_videoFiles.begin(), m_videoFiles.end());
    addInfo(QLatin1String(" ") + tr("video file count: %1").arg(m_videoFiles.count()));
    addInfo(QLatin1String(" ") + tr("audio file count: %1").arg(m_audioSplitFiles.count()));
    addInfo(QLatin1String(" ") + tr("subtitle file count: %1").arg(m_cutSubtitleFiles.count()));

    // Only a Matroska piece can become the output by a rename; a raw stream needs the mux.
    const bool lonePiece =
        m_videoFiles.count() == 1 && m_audioSplitFiles.isEmpty() && m_cutSubtitleFiles.isEmpty();
    // The piece must also not be the input, or the rename would move the source itself to the
    // output.
    if (lonePiece && m_videoFiles.first().endsWith(QLatin1String(".mkv"), Qt::CaseInsensitive) &&
        m_videoFiles.first() != m_inputFile) {
        addInfo(QLatin1String(" ") + tr("no audio&subtitle files present -> renaming videoFile,.."));
        const QString piece = m_videoFiles.first();
        // QFile::rename does not overwrite an existing file, so an output that is already there
        // ends in the error box.
        if (QFile::rename(piece, m_outputFile))
            MessageBoxes::information(this, tr("Finished!"),
                                      tr("Finished, hopefully %1 was created.").arg(m_outputFile));
        else
            MessageBoxes::critical(this, tr("Error"), tr("Couldn't move %1 to %2").arg(piece, m_outputFile));
        // The job is reset whether the rename worked or not.
        resetJob();
        return;
    }
    if (m_videoFiles.count() == 1) {
        addInfo(QLatin1String(" ") + tr("audio file: %1").arg(m_audioFile));
        addInfo(QLatin1String(" ") + tr("Muxing audio&video(1),.."));
    } else {
        addInfo(QLatin1String(" ") + tr("Muxing audio&video(2),.."));
    }
    const QFileInfo output(m_outputFile);
    // Whether the output was there before the mux and its time stamp are kept for
    // removePartialOutput.
    m_outputExisted = output.exists();
    m_outputModified = m_outputExisted ? output.lastModified() : QDateTime();
    m_merger->setSubtitleTracks(cutSubtitleTracks());
    // The interlace flag is true for every scan order but "progressive", including "auto".
    m_merger->merge(m_videoFiles, m_audioSplitFiles, m_cutSubtitleFiles, m_outputFile, m_fps,
                    m_scanOrder != QLatin1String("progressive"), m_interlaced);
}

// mkvmerge leaves what it wrote so far when it fails; a file that was there before and was
// not touched stays.
void Clipwright::removePartialOutput()
{
    const QFileInfo output(m_outputFile);
    if (m_outputFile.isEmpty() || !output.exists())
        return;
    // The same time stamp as before the mux means the merger never wrote to it, so it is kept.
    if (m_outputExisted && output.lastModified() == m_outputModified)
        return;
    // A failed removal is not logged; the file just stays.
    if (QFile::remove(m_outputFile))
        addInfo(QLatin1String(" ") + tr("removed the incomplete output %1").arg(m_outputFile));
}

void Clipwright::mkvMergerFinished(int exitstate)
{
    addInfo(tr("mkvMerge finished,.."));
    if (exitstate < 0) {
        // The partial output goes before the reset, while the output name is still known.
        removePartialOutput();
        resetWith(tr("Resetting since mkv merger crashed,.."));
        return;
    }
    // Intermediate files are deleted only after a successful mux, and only when they are not to be
    // kept.
    if (!keepIntermediate())
        deleteFiles();
    MessageBoxes::information(this, tr("Finished!"),
                              tr("Finished, hopefully %1 was created.").arg(m_outputFile));
    resetJob();
}

void Clipwright::deleteFiles()
{
    // Each file is skipped when its name is empty, it is the input or the output, or it no longer
    // exists; a failed removal is logged and the loop goes on with the next file.
    const auto deleteEach = [this](const QStringList &files, const QString &indent,
                                   const QString &lineTemplate) {
        for (const QString &file : files) {
            // A lone split piece in the output's folder carries the output's name, and the mux
            // has written the output over it.
            if (file.isEmpty() || file == m_inputFile || file == m_outputFile || !QFileInfo::exists(file))
                continue;
            addInfo(indent + lineTemplate.arg(file));
            if (!QFile::remove(file))
                addInfo(QLatin1String("   ") + tr("Couldn't delete %1!").arg(file));
        }
    };
    const QString one = QStringLiteral(" ");
    const QString two = QStringLiteral("  ");
    addInfo(one + tr("deleting split list elements,..."));
    deleteEach(m_videoSplitFiles, two, tr("deleting video split file: %1"));
    addInfo(one + tr("deleting reencoded and extracted elements,..."));
    deleteEach(m_videoFiles, two, tr("deleting video file: %1"));
    deleteEach(m_extractedVideoFiles, two, tr("deleting video file: %1"));
    deleteEach(m_audioSplitFiles, one, tr("deleting audio file: %1"));
    // The single audio file is wrapped in a list so it gets the same checks; an empty name is
    // skipped.
    deleteEach(QStringList{m_audioFile}, two, tr("deleting audio file: %1"));
    deleteEach(m_extractedSubtitleFiles, one, tr("deleting subtitle file: %1"));
    deleteEach(m_cutSubtitleFiles, one, tr("deleting cut-subtitle file: %1"));
}
