/*
 * Keeps the cuts as a map from start frame to end frame, end exclusive, with ranges never
 * overlapping. Every new cut goes through check against a map: empty ranges and overlaps are
 * refused, and touching neighbours are merged into one joined range that insert then writes in
 * their place. addCut and loadText both pass over a cut whose joined range covers all of minimum
 * to maximum. Files hold one "start#end" line per cut, zero-padded to the digits of maximum;
 * readFile bounds the size and refuses NUL bytes, and loadText builds a fresh map and swaps it in
 * whole. A row is a cut's position in start order.
 */
#include "cutting/cut_list.h"

#include "common/helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <iterator>

namespace {

// With width 5, {12, 340} gives "00012#00340"; the width is a minimum, so wider numbers are
// written whole.
QString paddedLine(FrameRange cut, int width)
{
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1#%2").arg(cut.start, width, 10, zero).arg(cut.end, width, 10, zero);
}

int digitsOf(int number)
{
    return QString::number(number).length();
}

// A frame number of one to nine digits; -1 for anything else.
int frameNumber(QStringView digits)
{
    // Nine digits at most keeps the value below 1e9 and within int; signs and spaces give -1.
    if (digits.isEmpty() || digits.size() > 9)
        return -1;
    int number = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        number = number * 10 + (c.unicode() - '0');
    }
    return number;
}

} // namespace

CutList::CutList(QObject *parent) : QObject(parent) {}

std::optional<FrameRange> CutList::parseCut(QStringView text, QChar separator)
{
    // Only the first separator splits; a second one fails the digit check of the end.
    const qsizetype at = text.indexOf(separator);
    if (at < 0)
        return std::nullopt;
    const int start = frameNumber(text.left(at));
    const int end = frameNumber(text.mid(at + 1));
    if (start < 0 || end < 0)
        return std::nullopt;
    return FrameRange{start, end};
}

QString CutList::lineText(FrameRange cut, int frameCount)
{
    return paddedLine(cut, digitsOf(frameCount));
}

QString CutList::cutFileName(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".cut"), Qt::CaseInsensitive))
        return fileName;
    return fileName + QLatin1String(".cut");
}

QString CutList::cutText(FrameRange cut) const
{
    // Shows the last kept frame inclusively with an en dash: {10, 20} reads "10–19".
    if (m_notation == Notation::KeptFrames)
        return QStringLiteral("%1\u2013%2").arg(cut.start).arg(cut.end - 1);
    return QStringLiteral("%1-%2").arg(cut.start).arg(cut.end);
}

FrameRanges CutList::cuts() const
{
    FrameRanges list;
    list.reserve(size());
    for (const auto &cut : m_cuts)
        list << FrameRange{cut.first, cut.second};
    return list;
}

void CutList::clear()
{
    m_cuts.clear();
}

void CutList::removeAt(int row)
{
    if (row < 0 || row >= size())
        return;
    // Rows out of range are ignored.
    m_cuts.erase(std::next(m_cuts.begin(), row));
}

void CutList::setCuts(const FrameRanges &cuts)
{
    m_cuts.clear();
    // No check is made: ranges are taken as given, and a repeated start keeps the last end.
    for (const FrameRange &cut : cuts)
        m_cuts[cut.start] = cut.end;
}

CutList::Range CutList::rangeOf(Cuts::const_iterator it) const
{
    Range range;
    range.start = it->first;
    range.end = it->second;
    // The row is counted from the first cut, linear in the list's size.
    range.row = int(std::distance(m_cuts.cbegin(), it));
    return range;
}

QList<CutList::Range> CutList::ranges() const
{
    QList<Range> list;
    list.reserve(size());
    for (auto it = m_cuts.cbegin(); it != m_cuts.cend(); ++it)
        list << rangeOf(it);
    return list;
}

std::optional<CutList::Range> CutList::rangeKeeping(int frame) const
{
    // The last cut starting at or before frame is the only one that can hold it. With the cut
    // 10-20, frame 15 finds it and frame 20 finds none, the end being exclusive.
    auto it = m_cuts.upper_bound(frame);
    if (it == m_cuts.cbegin())
        return std::nullopt;
    --it;
    if (frame >= it->second)
        return std::nullopt;
    return rangeOf(it);
}

CutList::Check CutList::check(const Cuts &cuts, FrameRange cut)
{
    Check result;
    result.joined = cut;
    if (cut.isEmpty()) {
        result.verdict = Check::Verdict::Empty;
        return result;
    }
    const auto conflict = [&result](const auto &listed) {
        result.verdict = Check::Verdict::Overlaps;
        result.conflict.start = listed->first;
        result.conflict.end = listed->second;
        return result;
    };
    // The listed cuts are disjoint: only the last one starting before the new one and the first one
    // starting at or after it can meet it, and any other cut that overlaps it starts inside it.
    const auto next = cuts.lower_bound(cut.start);
    if (next != cuts.cbegin()) {
        const auto previous = std::prev(next);
        if (previous->second > cut.start)
            return conflict(previous);
        // A cut 0-10 already listed and a new cut 10-20 join into 0-20.
        if (previous->second == cut.start)
            result.joined.start = previous->first;
    }
    if (next != cuts.cend()) {
        if (next->first < cut.end)
            return conflict(next);
        // The neighbour after is merged the same way: new 10-20 with 20-30 listed gives 10-30.
        if (next->first == cut.end)
            result.joined.end = next->second;
    }
    return result;
}

CutList::Check CutList::check(FrameRange cut) const
{
    Check result = check(m_cuts, cut);
    if (result.verdict == Check::Verdict::Overlaps)
        result.conflict = rangeOf(m_cuts.find(result.conflict.start));
    return result;
}

QString CutList::refusalText(FrameRange cut, const Check &check) const
{
    switch (check.verdict) {
    case Check::Verdict::Accepted:
        return QString();
    case Check::Verdict::Empty:
        return tr("Ignored start and end need to differ!");
    case Check::Verdict::Overlaps:
        break;
    }
    return tr("Ignored %1: it overlaps the cut %2.").arg(cutText(cut), cutText(check.conflict));
}

bool CutList::isValidCut(FrameRange cut)
{
    const Check result = check(cut);
    if (result.isAccepted())
        return true;
    emit info(refusalText(cut, result));
    return false;
}

void CutList::insert(Cuts *cuts, FrameRange cut, const Check &check)
{
    if (check.joins(cut)) {
        QStringList joined;
        if (check.joined.start != cut.start)
            joined << cutText({check.joined.start, cut.start});
        if (check.joined.end != cut.end)
            joined << cutText({cut.end, check.joined.end});
        const QString text = joined.size() == 1 ? tr("Joined %1 with the touching cut %2 into %3.")
                                                : tr("Joined %1 with the touching cuts %2 into %3.");
        emit note(text.arg(cutText(cut), joined.join(tr(" and ")), cutText(check.joined)));
        // Removes both touching neighbours by key before the joined range is written; erasing a
        // key that is not in the map leaves it unchanged.
        cuts->erase(check.joined.start);
        cuts->erase(cut.end);
    }
    (*cuts)[check.joined.start] = check.joined.end;
}

bool CutList::addCut(FrameRange cut, int minimum, int maximum)
{
    const Check result = check(cut);
    if (!result.isAccepted()) {
        emit info(refusalText(cut, result));
        return false;
    }
    // A cut that would join into the whole span from minimum to maximum is passed over without a
    // message and leaves the list unchanged.
    if (result.joined == FrameRange{minimum, maximum})
        return false;
    // The width follows the latest maximum, for the next save.
    m_width = digitsOf(maximum);
    insert(&m_cuts, cut, result);
    return true;
}

QString CutList::fileText() const
{
    QStringList lines;
    lines.reserve(size());
    for (const auto &cut : m_cuts)
        lines << paddedLine({cut.first, cut.second}, m_width);
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> CutList::save(const QString &fileName) const
{
    const QString text = fileText();
    // No cuts give no text, so nothing is written.
    if (text.isEmpty() || fileName.isEmpty())
        return std::nullopt;
    const QString name = cutFileName(fileName);
    // saveTextFile reports success with 0.
    if (saveTextFile(text, name) != 0)
        return std::nullopt;
    return name;
}

CutList::FileText CutList::readFile(const QString &fileName)
{
    FileText result;
    QFile file(fileName);
    if (QFileInfo(fileName).isDir() || !file.open(QIODevice::ReadOnly)) {
        result.error = tr("Couldn't read content of %1!").arg(fileName);
        return result;
    }
    const QString tooLarge = tr("%1 is no cut list: it is larger than 1 MiB.").arg(fileName);
    // A sequential device has no size to check, so only the reading loop below bounds it.
    if (!file.isSequential() && file.size() > maxFileSize) {
        result.error = tooLarge;
        return result;
    }
    // Read in pieces up to one byte past the limit: the file may be a device or a pipe without end.
    QByteArray bytes;
    for (;;) {
        // Each read asks for at most what is left up to one byte past the limit, so an oversized
        // input is noticed after reading just one byte too many.
        const QByteArray piece = file.read(qMin<qint64>(64 * 1024, maxFileSize + 1 - bytes.size()));
        if (piece.isEmpty())
            break;
        if (piece.contains('\0')) {
            result.error = tr("%1 is no cut list: it holds a NUL byte.").arg(fileName);
            return result;
        }
        bytes += piece;
        if (bytes.size() > maxFileSize) {
            result.error = tooLarge;
            return result;
        }
    }
    // A UTF-8 byte order mark is dropped before decoding.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    result.text = QString::fromUtf8(bytes);
    return result;
}

bool CutList::load(const QString &fileName, int minimum, int maximum)
{
    const FileText file = readFile(fileName);
    // A file that cannot be read leaves the current list as it was.
    if (!file.isRead()) {
        emit info(file.error);
        return false;
    }
    loadText(file.text, minimum, maximum);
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
        const std::optional<FrameRange> cut = parseCut(trimmed);
        // A cut of another, longer video or a reversed range would plan frames this video lacks.
        if (!cut || cut->start < minimum || cut->end > maximum || cut->start > cut->end) {
            refuse([&trimmed] { return tr("Ignored: %1").arg(trimmed); });
            continue;
        }
        const Check result = check(cuts, *cut);
        if (!result.isAccepted()) {
            refuse([&] { return refusalText(*cut, result); });
            continue;
        }
        // A line joining into the whole span is skipped and not counted as refused.
        if (result.joined == FrameRange{minimum, maximum})
            continue;
        insert(&cuts, *cut, result);
    }
    if (refused > maxReports)
        emit info(tr("... and %1 more lines refused.").arg(refused - maxReports));
    // The list is replaced even when every line was refused, so such a file empties it.
    m_cuts = std::move(cuts);
    m_width = digitsOf(maximum);
}
