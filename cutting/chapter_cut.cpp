/*
 * Cuts a chapter XML to kept time ranges. cut parses the document with XmlElement, lays one Span
 * per range back to back from output time 0, and lets a Mapper walk each edition's chapter atoms
 * recursively, rewriting their start and end times and dropping those that map nowhere. Children
 * of the root other than EditionEntry, and editions left without an atom, are removed before the
 * tree is written back with toXml.
 */
#include "cutting/chapter_cut.h"

#include "common/helpers.h"
#include "common/xml_element.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

const QString s_atom = QStringLiteral("ChapterAtom");
const QString s_start = QStringLiteral("ChapterTimeStart");
const QString s_end = QStringLiteral("ChapterTimeEnd");

// One kept range in source nanoseconds, with the output time where it begins.
struct Span
{
    qint64 sourceStart = 0;
    qint64 sourceEnd = 0;
    qint64 outputStart = 0;
};

qint64 nanoseconds(const Rational &seconds)
{
    // The 128-bit product keeps num times 1e9 from overflowing; the division truncates, so 3/2 s
    // gives 1500000000. A zero denominator maps to 0.
    return seconds.den == 0 ? 0 : qint64((__int128(seconds.num) * 1000000000) / seconds.den);
}

qint64 startOf(const XmlElement &atom)
{
    const XmlElement *start = atom.child(s_start);
    // -1 for an atom without a start or with an unreadable one.
    return start ? ChapterCut::parseTime(start->text) : -1;
}

class Mapper
{
public:
    explicit Mapper(const QList<Span> &spans) : m_spans(spans) {}

    // Maps the atoms among siblings; limit is where their parent ends. False for an unreadable time.
    bool mapAtoms(QList<XmlElement> &siblings, qint64 limit) const
    {
        // The sorted starts of all sibling atoms, including those of other segments, give the next
        // chapter's start for an atom without a usable end.
        QList<qint64> starts;
        for (const XmlElement &element : siblings) {
            if (element.name == s_atom)
                starts << startOf(element);
        }
        std::sort(starts.begin(), starts.end());
        QList<XmlElement> kept;
        for (XmlElement &element : siblings) {
            if (element.name != s_atom) {
                kept << element;
                continue;
            }
            // Chapters of another segment (ordered editions) have that segment's times.
            if (element.child(QStringLiteral("ChapterSegmentUID"))) {
                kept << element;
                continue;
            }
            const qint64 start = startOf(element);
            if (start < 0)
                return false;
            const XmlElement *endElement = element.child(s_end);
            qint64 end = endElement ? ChapterCut::parseTime(endElement->text) : -1;
            if (endElement && end < 0)
                return false;
            // A missing end, or one not after the start, becomes the next sibling start: with
            // siblings at 0, 10 s and 20 s, the 10 s atom ends at 20 s and the 20 s atom at limit.
            if (end <= start) {
                const auto next = std::upper_bound(starts.cbegin(), starts.cend(), start);
                end = next == starts.cend() ? limit : qMin(*next, limit);
            }
            qint64 outputStart = -1;
            // A dropped atom takes its nested atoms with it; they are not visited.
            if (!mapStart(start, end, &outputStart))
                continue;
            // The start child exists, as startOf found a readable time in it.
            element.child(s_start)->text = ChapterCut::timeText(outputStart);
            if (XmlElement *ownEnd = element.child(s_end))
                ownEnd->text = ChapterCut::timeText(qMax(outputStart, mapEnd(end)));
            // Nested atoms are bounded by this atom's end in source time.
            if (!mapAtoms(element.children, end))
                return false;
            kept << element;
        }
        siblings = kept;
        return true;
    }

private:
    // Spans are ascending. With spans 10-20 s at output 0 and 30-40 s at output 10 s: a start of
    // 15 s maps to 5 s; 25 s ending at 35 s maps to 10 s; 25 s ending at 28 s is dropped.
    bool mapStart(qint64 start, qint64 end, qint64 *output) const
    {
        for (const Span &span : m_spans) {
            if (start >= span.sourceEnd)
                continue;
            if (start >= span.sourceStart) {
                *output = start - span.sourceStart + span.outputStart;
                return true;
            }
            if (end > span.sourceStart) {
                *output = span.outputStart;
                return true;
            }
            return false;
        }
        return false;
    }

    // The output end of the last span starting before end, clamped to that span's end: 35 s gives
    // 15 s, 25 s gives 10 s, and an end before every span gives 0.
    qint64 mapEnd(qint64 end) const
    {
        qint64 output = 0;
        for (const Span &span : m_spans) {
            if (end <= span.sourceStart)
                break;
            output = qMin(end, span.sourceEnd) - span.sourceStart + span.outputStart;
        }
        return output;
    }

    // Held by reference: the Mapper must not outlive the spans list.
    const QList<Span> &m_spans;
};

} // namespace

qint64 ChapterCut::parseTime(const QString &text)
{
    // Minutes and seconds take one or two digits but are not capped at 59, so 0:75:00 reads as 75
    // minutes.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d+):(\\d{1,2}):(\\d{1,2})(?:\\.(\\d{1,9}))?$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch() || match.captured(1).size() > 9)
        return -1;
    // The fraction is padded on the right: ".5" becomes 500000000 ns.
    const QString fraction = match.captured(4).leftJustified(9, QLatin1Char('0'));
    return ((match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60 +
            match.captured(3).toLongLong()) *
               1000000000LL +
           fraction.toLongLong();
}

QString ChapterCut::timeText(qint64 ns)
{
    return nanosecondClockText(ns);
}

QByteArray ChapterCut::cut(const QByteArray &xml, const QList<TimeRange> &times, QString *error)
{
    XmlElement root;
    if (!XmlElement::parse(xml, &root, error))
        return {};
    if (root.name != QLatin1String("Chapters")) {
        *error = QStringLiteral("no chapter list");
        return {};
    }
    QList<Span> spans;
    qint64 output = 0;
    for (const TimeRange &range : times) {
        // Ranges 10-20 s and 30-40 s give spans starting at output 0 and 10 s.
        const Span span{nanoseconds(range.start), nanoseconds(range.end), output};
        spans << span;
        output += span.sourceEnd - span.sourceStart;
    }
    const Mapper mapper(spans);
    QList<XmlElement> editions;
    for (XmlElement &edition : root.children) {
        // Top-level atoms without an end run to the largest time, so they reach into any later
        // span.
        if (!mapper.mapAtoms(edition.children, std::numeric_limits<qint64>::max())) {
            *error = QStringLiteral("a chapter has no readable time");
            return {};
        }
        const bool hasAtom = std::any_of(edition.children.cbegin(), edition.children.cend(),
                                         [](const XmlElement &element) { return element.name == s_atom; });
        if (edition.name == QLatin1String("EditionEntry") && hasAtom)
            editions << edition;
    }
    // An empty result with *error left untouched means no chapter remains.
    if (editions.isEmpty())
        return {};
    root.children = editions;
    return root.toXml();
}
