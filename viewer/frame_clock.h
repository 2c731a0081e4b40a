#pragma once

#include "common/rational.h"

#include <QCoreApplication>
#include <QString>

// Frame times of a clip with a constant frame rate: frame n starts at n / rate. Times are whole
// milliseconds, rounded to the nearest, as the viewer shows them; a shown time typed back reaches
// the same frame. Also reads what the user types into the jump box.
class FrameClock
{
    Q_DECLARE_TR_FUNCTIONS(FrameClock)

public:
    FrameClock() = default;
    explicit FrameClock(Rational rate) : m_rate(rate) {}

    bool isValid() const { return m_rate.isValid(); }
    Rational rate() const { return m_rate; }

    qint64 frameStartMs(qint64 frame) const;
    // The frame on screen at ms (the last frame starting at or before it, by shown times).
    qint64 frameAtMs(qint64 ms) const;

    // "hh:mm:ss.mmm"
    static QString timeText(qint64 ms);
    // "12.480 s"
    static QString secondsText(qint64 ms);
    QString frameTimeText(qint64 frame) const { return timeText(frameStartMs(frame)); }

    // A jump box entry: a frame number, or a time as "hh:mm:ss.mmm", "mm:ss(.mmm)" or seconds
    // with an "s" ("12.5s"). Fractions take up to three digits, "." or ",".
    struct Jump
    {
        int frame = -1; // -1 when refused
        QString error;  // why, in the user's words
    };
    Jump parseJump(const QString &text, int frameCount) const;

private:
    // Milliseconds of a typed time, or -1 when the text is no time.
    static qint64 parseTimeMs(const QString &text);

    Rational m_rate;
};
