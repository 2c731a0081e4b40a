#pragma once

#include <QString>
#include <QStringList>

// How the check's faults write values for a person.

// Milliseconds with up to three decimals, trailing zeros left out: "40", "41.708".
QString msText(qint64 ns);
// "41.3 dB", or "identical" for infinity.
QString dbText(double db);
QString yesNo(bool value);
// The first tag that differs between the output's and the source's.
QString tagProblem(const QStringList &output, const QStringList &source);
