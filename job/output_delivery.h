#pragma once

#include <QString>

// Moves a finished file to its final name in one step, never over a file that is there: an
// output that appeared meanwhile stays as it is, and of two jobs with one output only one wins.
// Across file systems the file is first copied to a hidden, uniquely named file beside the
// output, which is then moved the same way. False, with the reason, when nothing was moved.
bool deliverWithoutReplacing(const QString &finished, const QString &output, QString *error);
