/*
 * Cuts ASS and SSA subtitle text by keeping its header as it is and rewriting only the Dialogue
 * lines. cutContent() finds the first Dialogue line after the styles and events section headers.
 * tokenize() turns each Dialogue line into an entry whose start and end fields are swapped for a
 * placeholder. The base class then maps the entries onto the kept ranges, and the placeholder is
 * replaced by the new times written by assTime().
 */
#include "subtitles/ass_cutter.h"

namespace {

// Holds the place of the start and end fields in the entry text, so the other fields, including
// commas inside the dialogue text, come back unchanged when the line is rebuilt.
const QLatin1String placeholder(":*:FromToDate:*:");
const QLatin1String dialoguePrefix("Dialogue: ");

} // namespace

AssCutter::AssCutter(QObject *parent, bool debug) : Cutter(parent, debug)
{
    setObjectName(QStringLiteral("AssCutter"));
    m_supportedExtensions << QStringLiteral("ass") << QStringLiteral("ssa");
}

QList<SubtitleEntry> AssCutter::tokenize(const QString &content)
{
    QList<SubtitleEntry> entries;
    const QStringList pieces = content.split(QLatin1Char('\n'));
    for (const QString &piece : pieces) {
        QStringList fields = piece.mid(dialoguePrefix.size()).split(QLatin1Char(','));
        // A line without start and end fields has no times to cut.
        if (!piece.startsWith(dialoguePrefix) || fields.size() < 3) {
            trace(QStringLiteral(" ignored: ") + piece);
            continue;
        }
        SubtitleEntry entry;
        // The fields run Layer, Start, End and so on. Taking index 1 twice removes Start and then
        // End, and the placeholder goes back in at index 1.
        entry.from = parseTime(fields.takeAt(1));
        entry.to = parseTime(fields.takeAt(1));
        fields.insert(1, QString(placeholder));
        entry.text = fields.join(QLatin1Char(','));
        entries.append(entry);
    }
    return entries;
}

QString AssCutter::assTime(double seconds)
{
    // Players and mkvmerge read the fraction of an event time as centiseconds.
    const qint64 total = qMax<qint64>(0, static_cast<qint64>(seconds * 100 + 0.5));
    // Example: 3725.456 s rounds to 372546 centiseconds, which gives 1 hour, 2 minutes, 5 seconds
    // and 46, written "1:02:05.46". Negative times become 0:00:00.00.
    const qint64 hours = total / 360000;
    const qint64 minutes = total / 6000 % 60;
    const qint64 secs = total / 100 % 60;
    const qint64 centis = total % 100;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'))
        .arg(centis, 2, 10, QLatin1Char('0'));
}

QString AssCutter::cutContent(const QString &content, const TimeRanges &cuts)
{
    // The "[V" and "[E" searches find the styles and events section headers. The events header is
    // only looked for after the styles one.
    const int styles = content.indexOf(QLatin1String("[V"));
    const int events = styles < 0 ? -1 : content.indexOf(QLatin1String("[E"), styles);
    if (events < 0) {
        error(QStringLiteral(" no styles and events sections found in ") + objectName() +
              QStringLiteral(" input"));
        return QString();
    }
    int dialogue = content.indexOf(QLatin1String("Dialogue:"), events);
    if (dialogue < 0)
        dialogue = content.size();

    QList<SubtitleEntry> entries = tokenize(content.mid(dialogue));
    trace(QStringLiteral(" -> ") + objectName() + QStringLiteral(" found ") +
          QString::number(entries.size()) + QStringLiteral(" subtitle entries"));
    adjustEntries(entries, cuts);

    // Everything before the first Dialogue line is copied as it is. Dialogue lines outside the
    // kept time are not written back.
    QString text = content.left(dialogue);
    for (const SubtitleEntry &entry : qAsConst(entries)) {
        QString line = entry.text;
        const int at = line.indexOf(placeholder);
        line.replace(at, placeholder.size(), assTime(entry.from) + QLatin1Char(',') + assTime(entry.to));
        text += QString(dialoguePrefix) + line + QLatin1Char('\n');
    }
    return text;
}
