#include "cutting/cut_list.h"

#include "common/helpers.h"

#include <QFile>
#include <QFileInfo>

CutList::CutList(QObject *parent) : QObject(parent) {}

QString CutList::rowText(int start, int end, int maximum)
{
    const int width = QString::number(maximum).length();
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1-%2").arg(start, width, 10, zero).arg(end, width, 10, zero);
}

QString CutList::cutFileName(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".cut"), Qt::CaseInsensitive))
        return fileName;
    return fileName + QLatin1String(".cut");
}

void CutList::clear()
{
    m_rows.clear();
}

void CutList::removeAt(int row)
{
    if (row >= 0 && row < m_rows.size())
        m_rows.removeAt(row);
}

bool CutList::rowRange(const QString &row, int *start, int *end) const
{
    const QString trimmed = row.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QStringList halves = trimmed.split(QLatin1Char('-'));
    *start = halves.value(0).toInt();
    *end = halves.value(1).toInt();
    return true;
}

bool CutList::isFrameFree(int frame)
{
    for (const QString &row : qAsConst(m_rows)) {
        int start = 0;
        int end = 0;
        if (!rowRange(row, &start, &end))
            continue;
        if (start <= frame && frame <= end) {
            emit info(tr("Ignored %1 since start overlaps with %2.").arg(frame).arg(row.trimmed()));
            return false;
        }
    }
    return true;
}

QList<CutList::Range> CutList::ranges() const
{
    QList<Range> list;
    for (int row = 0; row < m_rows.size(); ++row) {
        Range range;
        range.row = row;
        if (rowRange(m_rows.at(row), &range.start, &range.end))
            list << range;
    }
    return list;
}

int CutList::rangeKeeping(int frame) const
{
    for (const Range &range : ranges()) {
        if (range.start <= frame && frame < range.end)
            return range.row;
    }
    return -1;
}

int CutList::failedRule(int start, int end, Range *conflict) const
{
    if (start == end)
        return -1;
    const auto inRange = [start, end](int v) { return start <= v && v <= end; };
    for (const Range &listed : ranges()) {
        const int values[] = {listed.start, listed.start - 1, listed.start + 1,
                              listed.end,   listed.end - 1,   listed.end + 1};
        for (int rule = 1; rule <= 6; ++rule) {
            if (!inRange(values[rule - 1]))
                continue;
            if (conflict)
                *conflict = listed;
            return rule;
        }
    }
    return 0;
}

bool CutList::isValidCut(int start, int end)
{
    Range listed;
    const int rule = failedRule(start, end, &listed);
    if (rule == 0)
        return true;
    if (rule < 0) {
        emit info(tr("Ignored start and end need to differ!"));
        return false;
    }
    const QString listedText = m_rows.at(listed.row).trimmed();
    switch (rule) {
    case 1:
        emit info(tr("Ignored %1-%2 since it overlaps with %3. (start)").arg(start).arg(end).arg(listedText));
        break;
    case 2:
        emit info(tr("Ignored %1-%2 need more distrance from. (start-1)").arg(start).arg(end));
        break;
    case 3:
        emit info(tr("Ignored %1-%2 need more distrance from. (start+1)").arg(start).arg(end));
        break;
    case 4:
        emit info(tr("Ignored %1-%2 since it overlaps with %3. (end)").arg(start).arg(end).arg(listedText));
        break;
    case 5:
        emit info(tr("Position: %1").arg(listed.end - 1));
        emit info(tr("Ignored %1-%2 need more distrance from. (end-1)").arg(start).arg(end));
        break;
    default:
        emit info(tr("Position: %1").arg(listed.end + 1));
        emit info(tr("Ignored %1-%2 need more distrance from. (end+1)").arg(start).arg(end));
        break;
    }
    return false;
}

bool CutList::addCut(int start, int end, int minimum, int maximum)
{
    if (start == minimum && end == maximum)
        return false;
    if (!isValidCut(start, end))
        return false;
    m_rows.append(rowText(start, end, maximum));
    m_rows.sort();
    return true;
}

QStringList CutList::committed() const
{
    QStringList list;
    for (const QString &row : m_rows) {
        if (!row.isEmpty())
            list << row;
    }
    return list;
}

QString CutList::fileText() const
{
    QStringList lines;
    for (const QString &row : m_rows) {
        if (row.isEmpty())
            continue;
        lines << row.split(QLatin1Char('-')).join(QLatin1Char('#'));
    }
    return lines.join(QLatin1Char('\n'));
}

QString CutList::save(const QString &fileName) const
{
    const QString text = fileText();
    if (text.isEmpty() || fileName.isEmpty())
        return QString();
    const QString name = cutFileName(fileName);
    return saveTextFile(text, name) == 0 ? name : QString();
}

bool CutList::readFile(const QString &fileName, QString *text, QString *error)
{
    QFile file(fileName);
    if (QFileInfo(fileName).isDir() || !file.open(QIODevice::ReadOnly)) {
        *error = tr("Couldn't read content of %1!").arg(fileName);
        return false;
    }
    const QString tooLarge = tr("%1 is no cut list: it is larger than 1 MiB.").arg(fileName);
    if (!file.isSequential() && file.size() > maxFileSize) {
        *error = tooLarge;
        return false;
    }
    // Read in pieces up to one byte past the limit: the file may be a device or a pipe without end.
    QByteArray bytes;
    for (;;) {
        const QByteArray piece = file.read(qMin<qint64>(64 * 1024, maxFileSize + 1 - bytes.size()));
        if (piece.isEmpty())
            break;
        if (piece.contains('\0')) {
            *error = tr("%1 is no cut list: it holds a NUL byte.").arg(fileName);
            return false;
        }
        bytes += piece;
        if (bytes.size() > maxFileSize) {
            *error = tooLarge;
            return false;
        }
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    *text = QString::fromUtf8(bytes);
    return true;
}

bool CutList::load(const QString &fileName, int minimum, int maximum)
{
    QString text;
    QString error;
    if (!readFile(fileName, &text, &error)) {
        emit info(error);
        return false;
    }
    loadText(text, minimum, maximum);
    return true;
}

void CutList::loadText(const QString &text, int minimum, int maximum)
{
    m_rows.clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QStringList parts = trimmed.split(QLatin1Char('#'));
        if (parts.size() != 2) {
            emit info(tr("Ignored: %1").arg(trimmed));
            continue;
        }
        const int start = parts.at(0).toInt();
        const int end = parts.at(1).toInt();
        // A cut of another, longer video or a reversed range would plan frames this video lacks.
        if (start < minimum || end > maximum || start > end) {
            emit info(tr("Ignored: %1").arg(trimmed));
            continue;
        }
        if (!isValidCut(start, end))
            continue;
        // A cut lying inside a listed cut passes the distance test; marking never allows it.
        if (!isFrameFree(start) || !isFrameFree(end))
            continue;
        addCut(start, end, minimum, maximum);
    }
}
