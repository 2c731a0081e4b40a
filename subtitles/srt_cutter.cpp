/*
 * Cuts SubRip text. tokenize() reads blocks separated by blank lines into entries, the base class
 * maps them onto the kept time, and cutContent() writes them back numbered from 1, with times in
 * SRT's comma form.
 */
#include "subtitles/srt_cutter.h"

SrtCutter::SrtCutter(QObject *parent, bool debug) : Cutter(parent, debug)
{
    setObjectName(QStringLiteral("SrtCutter"));
    m_supportedExtensions << QStringLiteral("srt");
}

QList<SubtitleEntry> SrtCutter::tokenize(const QString &content)
{
    trace(QStringLiteral(" tokenizing subtitle content,.."));
    QList<SubtitleEntry> entries;
    SubtitleEntry entry;
    bool numberSeen = false;
    bool timesSeen = false;
    bool textSeen = false;
    // A block becomes an entry only when it had an index, a time line and at least one text line.
    // Anything else, such as a block without an index, is dropped, and the state is reset for the
    // next block.
    const auto endBlock = [&]() {
        if (numberSeen && timesSeen && textSeen)
            entries.append(entry);
        entry = SubtitleEntry();
        numberSeen = timesSeen = textSeen = false;
    };

    const QString arrow = QStringLiteral(" --> ");
    const QStringList pieces = content.split(QLatin1Char('\n'));
    for (const QString &raw : pieces) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty()) {
            endBlock();
            continue;
        }
        // Some writers count their blocks from 0: any non-negative number is an index line.
        bool isNumber = false;
        // A line counts as an index only when it parses fully as a number that is not negative.
        // "-1" parses but is below 0. For text that is no number, toLongLong gives 0 with isNumber
        // false.
        const bool isIndex = piece.toLongLong(&isNumber, 10) >= 0 && isNumber;
        // Only the first index and the first arrow line of a block are read as such; a later
        // number or arrow line is added to the text.
        if (isIndex && !numberSeen) {
            numberSeen = true;
        } else if (piece.contains(arrow) && !timesSeen) {
            const int at = piece.indexOf(arrow);
            entry.from = parseTime(piece.left(at));
            entry.to = parseTime(piece.mid(at + arrow.size()));
            timesSeen = true;
        } else {
            if (!entry.text.isEmpty())
                entry.text += QLatin1Char('\n');
            entry.text += piece;
            textSeen = true;
        }
    }
    // Closes the last block when the content does not end with a blank line.
    endBlock();
    return entries;
}

QString SrtCutter::srtTime(double seconds)
{
    QString time = formatTime(seconds);
    // formatTime() writes zero as "00:00:00", which becomes "00:00:00,000" here. Otherwise the dot
    // before the fraction becomes SRT's comma.
    if (time.contains(QLatin1Char('.')))
        time.replace(QLatin1Char('.'), QLatin1Char(','));
    else
        time += QLatin1String(",000");
    return time.trimmed();
}

QString SrtCutter::cutContent(const QString &content, const TimeRanges &cuts)
{
    QList<SubtitleEntry> entries = tokenize(content);
    trace(QStringLiteral(" -> ") + objectName() + QStringLiteral(" found ") +
          QString::number(entries.size()) + QStringLiteral(" subtitle entries"));
    adjustEntries(entries, cuts);
    // No cue in the kept time still makes a track, without cues: mkvmerge reads a blank line as one.
    if (entries.isEmpty())
        return QStringLiteral("\n");

    QString text;
    int k = 0;
    for (const SubtitleEntry &entry : qAsConst(entries)) {
        // Cues are renumbered from 1 because dropped ones leave gaps. The "\r\n" ends turn back
        // into "\n" when saveText() writes a .srt file.
        text += QString::number(++k) + QStringLiteral("\r\n") + srtTime(entry.from) +
                QStringLiteral(" --> ") + srtTime(entry.to) + QStringLiteral("\r\n") + entry.text.trimmed() +
                QStringLiteral("\r\n\r\n");
    }
    return text;
}
