#pragma once

#include <QByteArray>
#include <QStringList>

// Splits a tool's output into lines: bytes are collected, CR-LF and lone CR count as
// line ends (progress output is separated by carriage returns), each complete line is
// decoded as UTF-8 and the unfinished tail waits for the next chunk.
class OutputLines
{
public:
    QStringList append(const QByteArray &bytes);
    // The unfinished tail as a last line (at the end of the process).
    QStringList flush();
    void clear() { m_pending.clear(); }

private:
    QByteArray m_pending;
};
