#pragma once

#include <QString>
#include <QtGlobal>

#include <numeric>

// An exact ratio such as a frame rate (24000/1001) or a time base; reduced on construction.
struct Rational
{
    qint64 num = 0;
    qint64 den = 1;

    constexpr Rational() = default;
    Rational(qint64 numerator, qint64 denominator) : num(numerator), den(denominator)
    {
        if (den < 0) {
            num = -num;
            den = -den;
        }
        const qint64 divisor = std::gcd(num, den);
        if (divisor > 1) {
            num /= divisor;
            den /= divisor;
        }
    }

    bool isValid() const { return num > 0 && den > 0; }
    double toDouble() const { return den == 0 ? 0.0 : double(num) / double(den); }
    // This ratio as a time in seconds, in whole nanoseconds (rounded down).
    // Wide enough for times kept as nanoseconds over a second and more (num * 10^9 leaves 64 bits).
    qint64 nanoseconds() const
    {
        return den == 0 ? 0 : qint64(static_cast<__int128>(num) * 1000000000 / den);
    }
    QString text() const { return QString::number(num) + QLatin1Char('/') + QString::number(den); }

    // "24000/1001" or "25"; an invalid Rational for anything else.
    static Rational fromText(const QString &text)
    {
        const int slash = text.indexOf(QLatin1Char('/'));
        bool numOk = false;
        bool denOk = slash < 0;
        const qint64 n = text.left(slash < 0 ? text.size() : slash).trimmed().toLongLong(&numOk);
        const qint64 d = slash < 0 ? 1 : text.mid(slash + 1).trimmed().toLongLong(&denOk);
        if (!numOk || !denOk || d == 0)
            return {};
        return {n, d};
    }

    bool operator==(const Rational &other) const { return num == other.num && den == other.den; }
    bool operator!=(const Rational &other) const { return !(*this == other); }
};
