/*
 * Standalone helpers: saving and reading text files, with the encoding chosen by extension;
 * splitting paths on "/" only; and converting between seconds, frames and clock texts.
 * timeTextToSeconds parses through QTime and timeToSeconds. secondsToTimeText splits the value
 * into fields and formats them with clockText.
 */
#include "common/helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace {

QString twoDigits(qint64 value)
{
    return value < 10 ? QStringLiteral("0") + QString::number(value) : QString::number(value);
}

} // namespace

int saveTextFile(const QString &text, const QString &path)
{
    // Empty text returns −1 before the path is touched, so an existing file stays.
    if (text.isEmpty())
        return -1;
    QString content = text;
    // Normalising to "\n" first keeps the later "\r\n" replacement from producing "\r\r\n".
    content.replace(QLatin1String("\r\n"), QLatin1String("\n"));

    if (QFile::exists(path))
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;

    const QString lower = path.toLower();
    QByteArray bytes;
    // .ttxt, .avs and .meta in any letter case get the local 8-bit encoding with "\n" line ends,
    // and .cut gets UTF-8 with "\n". Everything else gets UTF-8 with a byte-order mark.
    if (lower.endsWith(QLatin1String(".ttxt")) || lower.endsWith(QLatin1String(".avs")) ||
        lower.endsWith(QLatin1String(".meta"))) {
        bytes = content.toLocal8Bit();
    } else if (path.endsWith(QLatin1String(".cut"))) {
        bytes = content.toUtf8();
    } else {
        // Qt's text mode keeps "\n" on Linux, so the "\r\n" line ends are written explicitly.
        content.replace(QLatin1String("\n"), QLatin1String("\r\n"));
        bytes = QByteArray("\xEF\xBB\xBF") + content.toUtf8();
    }
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    // Success needs every byte written and the file still present afterwards.
    return written && QFile::exists(path) ? 0 : -1;
}

QString readTextFile(const QString &path, const QString &codecName)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QString();
    QTextStream stream(&file);
    // "auto", or a name Qt does not know, leaves the stream's default decoding.
    if (codecName != QLatin1String("auto")) {
        if (QTextCodec *codec = QTextCodec::codecForName(codecName.toLatin1()))
            stream.setCodec(codec);
    }
    return stream.readAll();
}

QString unquote(const QString &text)
{
    QString result = text.trimmed();
    // Each quote is removed on its own: "abc loses its opening quote, and a lone " becomes empty.
    if (result.startsWith(QLatin1Char('"')))
        result.remove(0, 1);
    if (result.endsWith(QLatin1Char('"')))
        result.chop(1);
    return result;
}

// Paths are opaque: only "/" separates folders here. A backslash, quote, blank, line break or
// leading dash is part of a name and is never trimmed, unquoted or read as a separator.

QString fileNameOf(const QString &path)
{
    // With no slash, lastIndexOf gives −1 and the whole path is returned; a trailing slash gives
    // an empty name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString baseNameOf(const QString &path)
{
    const QString name = fileNameOf(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.tar.gz" gives "a.tar" and ".hidden" gives "".
    return dot < 0 ? name : name.left(dot);
}

QString pathWithoutExtension(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot counts only after the last slash, so "dir.v/file" is returned unchanged.
    return dot > slash ? path.left(dot) : path;
}

QString withoutTrailingSeparator(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder.left(folder.size() - 1) : folder;
}

QString folderOf(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // An existing folder is returned as it is, which asks the file system. Any other path is cut
    // at its last slash, and "file" gives an empty folder.
    if (QFileInfo(path).isDir())
        return withoutTrailingSeparator(path);
    const int last = path.lastIndexOf(QLatin1Char('/'));
    return last < 0 ? QString() : path.left(last);
}

double timeToSeconds(const QTime &time)
{
    return ((time.hour() * 60.0 + time.minute()) * 60.0 + time.second()) + time.msec() / 1000.0;
}

QString secondsToTimeText(double seconds)
{
    // Zero gets no milliseconds field.
    if (seconds == 0)
        return QStringLiteral("00:00:00");
    double rest = seconds;
    // 3725.5 gives hours 1 with 125.5 left, then minutes 2 with 5.5 left, then secs 5 and ms 500.
    const qint64 hours = rest >= 3600 ? static_cast<qint64>(rest) / 3600 : 0;
    rest -= hours * 3600.0;
    const qint64 minutes = rest >= 60 ? static_cast<qint64>(rest) / 60 : 0;
    rest -= minutes * 60.0;
    const qint64 secs = rest > 0 ? static_cast<qint64>(rest) : 0;
    // The fraction of a double that means a whole millisecond (1.001, 41.29) can lie a hair
    // below it; a nanosecond of slack keeps that millisecond without rounding anything else up.
    const qint64 ms = std::min<qint64>(static_cast<qint64>((rest - secs) * 1000 + 1e-6), 999);
    return clockText(hours, minutes, secs, ms);
}

QString clockText(qint64 hours, qint64 minutes, qint64 seconds, qint64 milliseconds)
{
    // Fields are padded to two digits but not cut, so 100 hours prints "100"; milliseconds always
    // take three digits.
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds) +
           QLatin1Char('.') + QString::number(milliseconds).rightJustified(3, QLatin1Char('0'));
}

QString nanosecondClockText(qint64 ns)
{
    const qint64 seconds = ns / 1000000000LL;
    // 3723000000005 ns gives "01:02:03.000000005"; hours are not wrapped at 24.
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(ns % 1000000000LL, 9, 10, QLatin1Char('0'));
}

QString frameToTimeText(int frame, double fps)
{
    // Rounds to the nearest millisecond: frame 1 at 25 fps gives 0.04 s, shown as "00:00:00.040".
    const double t = std::trunc(frame / fps * 1000 + 0.5) / 1000;
    return secondsToTimeText(t);
}

double timeTextToSeconds(const QString &input)
{
    QString text = input.trimmed();
    if (!text.contains(QLatin1Char(':')))
        return QLocale::c().toDouble(text);
    const int n = text.count(QLatin1Char(':'));
    // A one-digit first field is padded, so "1:02:03" becomes "01:02:03" and matches the two-digit
    // patterns.
    if (text.indexOf(QLatin1Char(':')) == 1)
        text.prepend(QLatin1Char('0'));

    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        // Three colons and no dot mean the last field is milliseconds, as in "00:01:02:500".
        if (n == 3) {
            const QTime time = QTime::fromString(text, QStringLiteral("hh:mm:ss:zzz"));
            return timeToSeconds(time);
        }
        const QString pattern = n == 1 ? QStringLiteral("mm:ss") : QStringLiteral("hh:mm:ss");
        const QTime time = QTime::fromString(text, pattern);
        // Any other colon count, or text QTime rejects, answers −3661.
        if ((n != 1 && n != 2) || !time.isValid())
            return -3661;
        return (time.hour() * 60.0 + time.minute()) * 60.0 + time.second();
    }

    // With a dot, only one or two colons are taken; otherwise the answer is 0.
    if (n != 1 && n != 2)
        return 0;
    // A fraction is a fraction of a second: ".5" is 500 ms and ".25" 250 ms, like ".500" and ".250".
    const int fractionDigits = text.length() - dot - 1;
    // ".5" becomes ".500" and ".25" becomes ".250", so "zzz" reads them as milliseconds.
    if (fractionDigits == 1 || fractionDigits == 2)
        text += QString(3 - fractionDigits, QLatin1Char('0'));
    const QString pattern =
        (n == 1 ? QStringLiteral("mm:ss") : QStringLiteral("hh:mm:ss")) + QStringLiteral(".zzz");
    return timeToSeconds(QTime::fromString(text, pattern));
}

QString rangeText(int first, int second)
{
    return QString::number(first) + QLatin1Char('-') + QString::number(second);
}

QString cutEntryText(int a, int b, int c, int d)
{
    // Arguments (1, 2, 3, 4) give "1 3-4 2": a, then c-d, then b.
    return QString::number(a) + QLatin1Char(' ') + rangeText(c, d) + QLatin1Char(' ') + QString::number(b);
}

QString padTo3(int number)
{
    QString text = QString::number(number);
    // 7 becomes "007"; 1234 is left as it is.
    while (text.length() < 3)
        text.prepend(QLatin1Char('0'));
    return text;
}
