#include "cutting/cut_list.h"

#include "common/helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <iterator>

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

QString CutList::cutText(int start, int end) const
{
    if (m_notation == Notation::KeptFrames)
        return QStringLiteral("%1\u2013%2").arg(start).arg(end - 1);
    return QStringLiteral("%1-%2").arg(start).arg(end);
}

void CutList::clear()
{
    m_cuts.clear();
    m_rows.clear();
}

void CutList::removeAt(int row)
{
    if (row < 0 || row >= int(m_cuts.size()))
        return;
    m_cuts.erase(std::next(m_cuts.begin(), row));
    m_rows.removeAt(row);
}

void CutList::setRows(const QStringList &rows)
{
    m_cuts.clear();
    for (const QString &row : rows) {
        const QString trimmed = row.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString start = trimmed.section(QLatin1Char('-'), 0, 0);
        m_width = start.length();
        m_cuts[start.toInt()] = trimmed.section(QLatin1Char('-'), 1, 1).toInt();
    }
    rebuildRows();
}

void CutList::rebuildRows()
{
    m_rows.clear();
    m_rows.reserve(int(m_cuts.size()));
    const QChar zero(QLatin1Char('0'));
    for (const auto &cut : m_cuts)
        m_rows
            << QStringLiteral("%1-%2").arg(cut.first, m_width, 10, zero).arg(cut.second, m_width, 10, zero);
}

CutList::Range CutList::rangeOf(Cuts::const_iterator it) const
{
    Range range;
    range.start = it->first;
    range.end = it->second;
    range.row = int(std::distance(m_cuts.cbegin(), it));
    return range;
}

QList<CutList::Range> CutList::ranges() const
{
    QList<Range> list;
    list.reserve(int(m_cuts.size()));
    int row = 0;
    for (const auto &cut : m_cuts)
        list << Range{cut.first, cut.second, row++};
    return list;
}

int CutList::rangeKeeping(int frame) const
{
    auto it = m_cuts.upper_bound(frame);
    if (it == m_cuts.cbegin())
        return -1;
    --it;
    return frame < it->second ? rangeOf(it).row : -1;
}

CutList::Check CutList::check(const Cuts &cuts, int start, int end)
{
    Check result;
    result.joinedStart = start;
    result.joinedEnd = end;
    if (start >= end) {
        result.verdict = Check::Verdict::Empty;
        return result;
    }
    // The listed cuts are disjoint: only the last one starting before the new one and the first one
    // starting at or after it can meet it, and any other cut that overlaps it starts inside it.
    const auto next = cuts.lower_bound(start);
    if (next != cuts.cbegin()) {
        const auto previous = std::prev(next);
        if (previous->second > start) {
            result.verdict = Check::Verdict::Overlaps;
            result.conflict = Range{previous->first, previous->second, -1};
            return result;
        }
        if (previous->second == start)
            result.joinedStart = previous->first;
    }
    if (next != cuts.cend()) {
        if (next->first < end) {
            result.verdict = Check::Verdict::Overlaps;
            result.conflict = Range{next->first, next->second, -1};
            return result;
        }
        if (next->first == end)
            result.joinedEnd = next->second;
    }
    return result;
}

CutList::Check CutList::check(int start, int end) const
{
    Check result = check(m_cuts, start, end);
    if (result.verdict == Check::Verdict::Overlaps)
        result.conflict = rangeOf(m_cuts.find(result.conflict.start));
    return result;
}

QString CutList::refusalText(int start, int end, const Check &check) const
{
    switch (check.verdict) {
    case Check::Verdict::Accepted:
        return QString();
    case Check::Verdict::Empty:
        return tr("Ignored start and end need to differ!");
    case Check::Verdict::Overlaps:
        break;
    }
    return tr("Ignored %1: it overlaps the cut %2.")
        .arg(cutText(start, end), cutText(check.conflict.start, check.conflict.end));
}

bool CutList::isValidCut(int start, int end)
{
    const Check result = check(start, end);
    if (result.isAccepted())
        return true;
    emit info(refusalText(start, end, result));
    return false;
}

void CutList::insert(Cuts *cuts, int start, int end, const Check &check)
{
    if (check.joins(start, end)) {
        QStringList joined;
        if (check.joinedStart != start)
            joined << cutText(check.joinedStart, start);
        if (check.joinedEnd != end)
            joined << cutText(end, check.joinedEnd);
        const QString text = joined.size() == 1 ? tr("Joined %1 with the touching cut %2 into %3.")
                                                : tr("Joined %1 with the touching cuts %2 into %3.");
        emit note(text.arg(cutText(start, end), joined.join(tr(" and ")),
                           cutText(check.joinedStart, check.joinedEnd)));
        cuts->erase(check.joinedStart);
        cuts->erase(end);
    }
    (*cuts)[check.joinedStart] = check.joinedEnd;
}

bool CutList::addCut(int start, int end, int minimum, int maximum)
{
    const Check result = check(start, end);
    if (!result.isAccepted()) {
        emit info(refusalText(start, end, result));
        return false;
    }
    if (result.joinedStart == minimum && result.joinedEnd == maximum)
        return false;
    m_width = QString::number(maximum).length();
    insert(&m_cuts, start, end, result);
    rebuildRows();
    return true;
}

QString CutList::fileText() const
{
    QStringList lines;
    for (const QString &row : m_rows)
        lines << row.split(QLatin1Char('-')).join(QLatin1Char('#'));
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
    // Built apart and listed once: a list of any length is checked in O(n log n).
    Cuts cuts;
    int refused = 0;
    // A list of a megabyte may hold a quarter million bad lines: the first few say enough.
    const auto refuse = [this, &refused](const auto &text) {
        if (++refused <= maxReports)
            emit info(text());
    };
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    for (const QStringRef &line : lines) {
        const QStringRef trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QVector<QStringRef> parts = trimmed.split(QLatin1Char('#'));
        if (parts.size() != 2) {
            refuse([&trimmed] { return tr("Ignored: %1").arg(trimmed); });
            continue;
        }
        const int start = parts.at(0).toInt();
        const int end = parts.at(1).toInt();
        // A cut of another, longer video or a reversed range would plan frames this video lacks.
        if (start < minimum || end > maximum || start > end) {
            refuse([&trimmed] { return tr("Ignored: %1").arg(trimmed); });
            continue;
        }
        const Check result = check(cuts, start, end);
        if (!result.isAccepted()) {
            refuse([&] { return refusalText(start, end, result); });
            continue;
        }
        if (result.joinedStart == minimum && result.joinedEnd == maximum)
            continue;
        insert(&cuts, start, end, result);
    }
    if (refused > maxReports)
        emit info(tr("... and %1 more lines refused.").arg(refused - maxReports));
    m_cuts = std::move(cuts);
    m_width = QString::number(maximum).length();
    rebuildRows();
}
