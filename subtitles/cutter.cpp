/*
 * Shared machinery of the subtitle cutters. cut() checks the input's extension against the
 * subclass's list, reads the file, hands the text to the subclass's cutContent() and writes the
 * result with saveText(). It clears the output name on any failure and emits close() at every end.
 * Subclasses read times with parseTime(), map cues onto the output timeline with adjustEntries()
 * and write times from formatTime(). trace() lines go out only when m_debug is set, while error()
 * lines always go out and keep the last error text for failure().
 */
#include "subtitles/cutter.h"

#include "common/helpers.h"

#include <QFile>
#include <QLocale>
#include <QTextCodec>
#include <QTime>

namespace {

QString number(double value)
{
    return QString::number(value);
}

} // namespace

Cutter::Cutter(QObject *parent, bool debug) : QObject(parent), m_debug(debug) {}

void Cutter::trace(const QString &line) const
{
    if (m_debug)
        emit const_cast<Cutter *>(this)->message({MessageLevel::Information, line});
}

// The trimmed text is kept so that failure() can name the reason after cut() has returned.
void Cutter::error(const QString &line) const
{
    m_lastError = line.trimmed();
    emit const_cast<Cutter *>(this)->message({MessageLevel::Error, line});
}

// Clears the output name so that outputFile() shows the failure to the caller, and emits close()
// as the normal end does.
void Cutter::failCut(const QString &message)
{
    error(message);
    m_outputFile.clear();
    emit close();
}

void Cutter::cut(const QString &input, const QString &output, const TimeRanges &cuts)
{
    m_outputFile = output;
    m_lastError.clear();
    QString extension = input.trimmed();
    // Everything after the last dot is the extension. For a name without a dot, lastIndexOf gives
    // -1, so nothing is removed and the whole trimmed name is compared.
    extension.remove(0, extension.lastIndexOf(QLatin1Char('.')) + 1);
    extension = extension.toLower();
    trace(QStringLiteral("  input file extension ") + extension);
    if (!m_supportedExtensions.contains(extension)) {
        failCut(QStringLiteral(" -> ") + objectName() + QStringLiteral(" does not support ") + input);
        return;
    }
    trace(QStringLiteral(" -> ") + objectName() + QStringLiteral(" used for input ") + input);

    // Trimmed, so a file holding only whitespace counts as empty and fails before cutContent()
    // runs.
    const QString content = readText(input, QStringLiteral("auto")).trimmed();
    if (content.isEmpty()) {
        failCut(QStringLiteral(" input ") + input + QStringLiteral(" is empty!"));
        return;
    }
    const QString result = cutContent(content, cuts);
    // An empty result is a failure. SrtCutter returns a lone line break instead when no cue
    // survives, so that case still writes a file.
    if (result.isEmpty()) {
        error(QStringLiteral(" cut content is empty!"));
        m_outputFile.clear();
    } else if (!saveText(result, m_outputFile)) {
        m_outputFile.clear();
    } else {
        trace(QStringLiteral("finished!"));
    }
    // close() is emitted on success and on these failures alike; callers read outputFile() to tell
    // them apart.
    emit close();
}

QString Cutter::readText(const QString &fileName, const QString &codec)
{
    return readTextFile(fileName, codec);
}

bool Cutter::saveText(const QString &text, const QString &fileName) const
{
    if (text.isEmpty()) {
        error(QStringLiteral("Save text called with empty text!"));
        return false;
    }
    trace(QStringLiteral(" saving subtitles to: ") + fileName);
    if (QFile::exists(fileName))
        QFile::remove(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error(QStringLiteral("Couldn't open file for writing!"));
        return false;
    }

    QString content = text;
    // Line ends are first brought to "\n". For the endings listed below, the file keeps plain "\n"
    // ends without a byte-order mark, even when a cutter built its text with "\r\n".
    content.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QString lower = fileName.toLower();
    const auto endsWithAny = [&lower](std::initializer_list<const char *> endings) {
        for (const char *ending : endings) {
            if (lower.endsWith(QLatin1String(ending)))
                return true;
        }
        return false;
    };

    QByteArray bytes;
    const bool plainLineEnds = endsWithAny({".ttxt", ".avs", ".meta", ".qp", ".d2v", ".srt", ".ass", ".ssa"});
    // Every other ending gets "\r\n" line ends and a UTF-8 byte-order mark before the text.
    if (!plainLineEnds) {
        // Qt's text mode keeps "\n" here, so the "\r\n" line ends are written explicitly.
        content.replace(QLatin1String("\n"), QLatin1String("\r\n"));
        bytes = QByteArray("\xEF\xBB\xBF");
    }
    // These endings are encoded with the system locale's codec, all others as UTF-8.
    if (endsWithAny({".avs", ".meta", ".idx", ".qp", ".d2v"}))
        bytes += QTextCodec::codecForLocale()->fromUnicode(content);
    else
        bytes += content.toUtf8();

    // The write counts only when every byte was written and flushed and the file still exists
    // afterwards.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || !QFile::exists(fileName)) {
        error(QStringLiteral("Couldn't save file content!"));
        return false;
    }
    return true;
}

double Cutter::parseTime(const QString &input)
{
    QString text = input.trimmed();
    const int colons = text.count(QLatin1Char(':'));
    const int firstColon = text.indexOf(QLatin1Char(':'));
    // A time without colons is a plain seconds value: "12.5" gives 12.5, "42" gives 42, and text
    // that is no number gives 0.
    if (colons == 0) {
        if (text.contains(QLatin1Char('.')))
            return QLocale::c().toDouble(text);
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        return ok ? value : 0;
    }
    // A single-digit hour, as in the ASS time "0:00:01.50", gets a leading zero to fit the
    // two-digit hh of the patterns below.
    if (firstColon == 1)
        text.prepend(QLatin1Char('0'));

    QChar separator = QLatin1Char('.');
    int position = text.indexOf(separator);
    if (position < 0) {
        separator = QLatin1Char(',');
        position = text.indexOf(separator);
    }
    // Without a '.' or ',' fraction, the time is read as whole hh:mm:ss.
    if (position < 0) {
        const QTime time = QTime::fromString(text, QStringLiteral("hh:mm:ss"));
        return time.hour() * 3600.0 + time.minute() * 60.0 + time.second();
    }

    // d counts the separator and the digits after it. "00:00:01.50" has d = 3, so a zero is
    // appended to make "00:00:01.500", read with "hh:mm:ss.zzz" as 1.5 seconds. SRT's three
    // fraction digits give d = 4 and need no padding.
    const int d = text.length() - position;
    const QString head = colons == 3 ? QStringLiteral("hh:mm:ss:") : QStringLiteral("hh:mm:ss") + separator;
    QString pattern;
    if (d == 2) {
        pattern = head + QLatin1Char('z');
    } else {
        if (d == 3)
            text += QLatin1Char('0');
        pattern = head + QStringLiteral("zzz");
    }
    return timeToSeconds(QTime::fromString(text, pattern));
}

QString Cutter::formatTime(double seconds)
{
    // Zero is written without a fraction. Other values have hours, minutes, whole seconds and
    // milliseconds taken off in turn.
    if (seconds == 0)
        return QStringLiteral("00:00:00");
    double rest = seconds;
    qint64 hours = rest >= 3600 ? static_cast<qint64>(rest / 3600) : 0;
    rest -= hours * 3600.0;
    qint64 minutes = rest >= 60 ? static_cast<qint64>(rest / 60) : 0;
    rest -= minutes * 60.0;
    qint64 secs = rest > 0 ? static_cast<qint64>(rest) : 0;
    qint64 ms = static_cast<qint64>((rest - secs) * 1000 + 0.5);
    // For 3725.9996 s the parts are 1 h, 2 min, 5 s and a rounded 1000 ms, which are rebuilt as 1
    // h, 2 min, 6 s and 0 ms.
    if (ms >= 1000) {
        // A fraction that rounds up to a whole second moves into the seconds.
        qint64 whole = hours * 3600 + minutes * 60 + secs + ms / 1000;
        ms %= 1000;
        hours = whole / 3600;
        whole -= hours * 3600;
        minutes = whole / 60;
        secs = whole - minutes * 60;
    }
    return clockText(hours, minutes, secs, ms);
}

QList<Cutter::Range> Cutter::secondsOf(const TimeRanges &cuts) const
{
    QList<Range> ranges;
    for (const TimeRange &cut : cuts) {
        // Each cut's start and end become seconds as doubles. The list order is kept, and it is
        // the order in which the ranges are laid end to end on the output timeline.
        const double start = cut.start.toDouble();
        const double end = cut.end.toDouble();
        trace(QStringLiteral("  looking at cut ") + number(start) + QLatin1Char('-') + number(end));
        ranges.append({start, end});
    }
    return ranges;
}

void Cutter::adjustEntries(QList<SubtitleEntry> &entries, const TimeRanges &cuts) const
{
    // Reset before the empty check, so shortEntries() reports 0 after an empty list too.
    m_shortEntries = 0;
    if (entries.isEmpty()) {
        error(QStringLiteral("No entries to adjust!"));
        return;
    }
    trace(QStringLiteral(" adjusting subtitle entries to cut list,.."));

    const QList<Range> ranges = secondsOf(cuts);
    trace(QStringLiteral("CUTS"));
    for (const Range &range : ranges)
        trace(QStringLiteral(" cut: ") + number(range.first) + QLatin1Char('-') + number(range.second));

    // Kept ranges laid end to end on the output timeline.
    QList<Range> outputRanges;
    // Example: kept ranges 10-20 and 30-40 become 0-10 and 10-20 on the output.
    double newFrom = 0;
    for (const Range &range : ranges) {
        const double newTo = newFrom + (range.second - range.first);
        outputRanges.append({newFrom, newTo});
        newFrom = newTo;
    }
    trace(QStringLiteral("NEW CUTS"));
    for (const Range &range : outputRanges)
        trace(QStringLiteral(" cut: ") + number(range.first) + QLatin1Char('-') + number(range.second));

    // A cue keeps every part of it that lies in kept time; the kept ranges follow each other on the
    // output, so the parts join into one cue from the first part's start to the last part's end.
    QList<SubtitleEntry> result;
    for (const SubtitleEntry &e : qAsConst(entries)) {
        trace(QStringLiteral(" looking at entry ") + number(e.from) + QLatin1Char('-') + number(e.to));
        double newStart = -1;
        double newEnd = -1;
        for (int i = 0; i < ranges.size(); ++i) {
            const double from = qMax(e.from, ranges.at(i).first);
            const double to = qMin(e.to, ranges.at(i).second);
            if (to <= from)
                continue;
            // Continuing that example, an entry 18-33 overlaps 18-20, shifted by -10 to 8-10, and
            // 30-33, shifted by -20 to 10-13, so it becomes 8-13.
            const double shift = outputRanges.at(i).first - ranges.at(i).first;
            if (newStart < 0)
                newStart = from + shift;
            newEnd = to + shift;
        }
        if (newStart < 0) {
            trace(QStringLiteral(" -> dropped, not in kept time"));
            continue;
        }
        // Times are read to the millisecond: a part as short as the least shown is kept.
        if (newEnd - newStart < m_minimumDuration - 0.0005) {
            // With a minimum of 0.04 s the limit is 0.0395 s. A joined cue of 0.0396 s stays,
            // while one of 0.039 s is dropped here and counted in m_shortEntries.
            trace(QStringLiteral(" -> dropped entry ") + number(newStart) + QLatin1Char('-') +
                  number(newEnd) + QStringLiteral(", it keeps less than ") + number(m_minimumDuration) +
                  QStringLiteral(" s"));
            ++m_shortEntries;
            continue;
        }
        trace(QStringLiteral(" -> new entry ") + number(newStart) + QLatin1Char('-') + number(newEnd));
        // The copy keeps the format's text, such as an ASS line with its time placeholder, and
        // replaces only the times.
        SubtitleEntry mapped = e;
        mapped.from = newStart;
        mapped.to = newEnd;
        result.append(mapped);
    }

    // Entries keep their original order. Those with no kept time or too short a part are gone.
    entries = result;
    trace(QStringLiteral("Entries:"));
    for (const SubtitleEntry &e : qAsConst(entries))
        trace(QStringLiteral(" entry ") + number(e.from) + QLatin1Char('-') + number(e.to) +
              QStringLiteral(" = ") + e.text + QStringLiteral(", length: ") + number(e.to - e.from));
}
