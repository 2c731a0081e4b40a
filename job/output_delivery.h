#pragma once

#include <QString>

#include <atomic>

// Moves a finished file to its final name in one step, never over a file that is there: an
// output that appeared meanwhile stays as it is, and of two jobs with one output only one wins.
// Across file systems the file is first copied to a hidden, uniquely named file beside the
// output (named by hiddenFilePattern(), tag "clipwright"), which is then moved the same way and
// gets the mode the finished file has. The output appears whole or not at all.
enum class Delivery
{
    Delivered, // the output is in place
    Failed,    // nothing was moved; *error says why
    Cancelled  // cancel was set before the output was in place; nothing is left beside it
};

// May run on a thread of its own; cancel is read between the copy's blocks and once more just
// before the final move, after which the delivery is done whatever cancel says.
Delivery deliverWithoutReplacing(const QString &finished, const QString &output, QString *error,
                                 const std::atomic<bool> &cancel);

// The tag of the hidden copy's name.
inline QString deliveryTag()
{
    return QStringLiteral("clipwright");
}
