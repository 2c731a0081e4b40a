/*
 * Converts between frame numbers and millisecond times for a frame rate of m_rate.num /
 * m_rate.den, and reads jump-box text. frameStartMs rounds a frame's start to the nearest
 * millisecond, and frameAtMs maps such a rounded time back to the same frame. parseJump tries a
 * plain frame number first, then a time through parseTimeMs and frameAtMs, and checks the result
 * against frameCount. Intermediate products are taken in __int128.
 */
#include "viewer/frame_clock.h"

#include <QRegularExpression>

namespace {

// Frame numbers and times times a 32-bit rate part overflow 64 bits; the products are taken wider.
using Wide = __int128;

// Pads the fraction on the right to three digits: "5" gives 500, "48" gives 480, and an empty
// fraction gives 0.
qint64 fractionMs(const QString &digits)
{
    return digits.isEmpty() ? 0 : digits.leftJustified(3, QLatin1Char('0')).toLongLong();
}

} // namespace

qint64 FrameClock::frameStartMs(qint64 frame) const
{
    if (!isValid())
        return 0;
    // Rounded to the nearest millisecond: (2 f 1000 den + num) / (2 num).
    return qint64((Wide(2) * frame * 1000 * m_rate.den + m_rate.num) / (Wide(2) * m_rate.num));
}

qint64 FrameClock::frameAtMs(qint64 ms) const
{
    if (!isValid() || ms < 0)
        return 0;
    // A shown time is within half a millisecond of the frame's start, and frames last longer than
    // one millisecond, so the frame is the floor at ms + 0.5.
    return qint64((Wide(2) * ms + 1) * m_rate.num / (Wide(2000) * m_rate.den));
}

QString FrameClock::timeText(qint64 ms)
{
    const QChar zero(QLatin1Char('0'));
    // Hours do not wrap, so a time past 99 hours simply shows more hour digits.
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, zero)
        .arg(ms / 60000 % 60, 2, 10, zero)
        .arg(ms / 1000 % 60, 2, 10, zero)
        .arg(ms % 1000, 3, 10, zero);
}

QString FrameClock::secondsText(qint64 ms)
{
    return QStringLiteral("%1.%2 s").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

qint64 FrameClock::parseTimeMs(const QString &text)
{
    // The first alternative is h:m:s, with the hours in group 1 and the minutes in group 2. The
    // second is m:s, with the minutes in group 3. The seconds are group 4 and the optional
    // fraction is group 5.
    static const QRegularExpression clock(
        QStringLiteral("^(?:(\\d{1,6}):(\\d{1,2}):|(\\d{1,6}):)(\\d{1,2})(?:[.,](\\d{1,3}))?$"));
    static const QRegularExpression seconds(QStringLiteral("^(\\d{1,9})(?:[.,](\\d{1,3}))?\\s*s$"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The "s" form is tried first. It allows spaces before the letter and either letter case.
    QRegularExpressionMatch match = seconds.match(text);
    if (match.hasMatch())
        return match.captured(1).toLongLong() * 1000 + fractionMs(match.captured(2));
    match = clock.match(text);
    if (!match.hasMatch())
        return -1;
    const qint64 secs = match.captured(4).toLongLong();
    // Seconds above 59 are refused. Minutes are capped only in the h:m:s form, so "90:00" is read
    // as 5400000 ms.
    if (secs > 59)
        return -1;
    qint64 minutes = 0;
    if (!match.captured(1).isEmpty()) {
        minutes = match.captured(2).toLongLong();
        if (minutes > 59)
            return -1;
        minutes += match.captured(1).toLongLong() * 60;
    } else {
        minutes = match.captured(3).toLongLong();
    }
    // Example: "01:23.5" gives (1 × 60 + 23) × 1000 + 500 = 83500 ms.
    return (minutes * 60 + secs) * 1000 + fractionMs(match.captured(5));
}

FrameClock::Jump FrameClock::parseJump(const QString &input, int frameCount) const
{
    const QString text = input.trimmed();
    Jump jump;
    if (text.isEmpty()) {
        jump.error = tr("Type a frame number or a time to jump to.");
        return jump;
    }
    // With frameCount 0, last is -1, so every frame and every time is refused.
    const int last = frameCount - 1;
    static const QRegularExpression digits(QStringLiteral("^\\d{1,10}$"));
    // Plain digits always count as a frame, never as seconds. Up to ten digits are read as qint64,
    // so even large entries compare correctly before the cast to int.
    if (digits.match(text).hasMatch()) {
        const qint64 frame = text.toLongLong();
        if (frame > last) {
            jump.error = tr("Frame %1 does not exist: the last frame is %2.").arg(text).arg(last);
            return jump;
        }
        jump.frame = int(frame);
        return jump;
    }
    const qint64 ms = parseTimeMs(text);
    if (ms < 0) {
        jump.error =
            tr("\"%1\" is neither a frame number nor a time; try 250, 01:23.5, 00:01:23.500 or 83.5s.")
                .arg(text.left(40));
        return jump;
    }
    // The rate is checked only after the text parsed, so malformed text reports the format error
    // even when the rate is unknown.
    if (!isValid()) {
        jump.error = tr("The frame rate is unknown: jump to a frame number instead.");
        return jump;
    }
    const qint64 frame = frameAtMs(ms);
    if (frame > last) {
        jump.error = tr("%1 is beyond the end of the video (%2).")
                         .arg(timeText(ms), timeText(frameStartMs(frameCount)));
        return jump;
    }
    jump.frame = int(frame);
    return jump;
}
