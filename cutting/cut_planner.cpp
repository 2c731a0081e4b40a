#include "cutting/cut_planner.h"

#include "common/helpers.h"

#include <QLocale>

#include <algorithm>

namespace {

const QString s_keep = QStringLiteral("KEEP");

struct TrimTerm
{
    int offset;
    int length;
};

// Explicit lengths only: under the frame server's Trim rules "Trim(a,-1)" is one
// frame, and a piece's "rest" would change meaning when the piece grows.
QString trimText(const QList<TrimTerm> &terms)
{
    QStringList texts;
    for (const TrimTerm &term : terms)
        texts << QStringLiteral("Trim(%1,length=%2)").arg(term.offset).arg(term.length);
    return texts.join(QLatin1Char('+'));
}

int rangeEnd(const QString &range)
{
    return range.mid(range.indexOf(QLatin1Char('-')) + 1).toInt();
}

} // namespace

CutPlanner::CutPlanner(const QStringList &keyFrames, int frameCount, double fps, InfoSink info)
    : m_keyFrames(keyFrameNumbers(keyFrames)), m_frameCount(frameCount), m_fps(fps), m_info(std::move(info))
{
}

QList<int> CutPlanner::keyFrameNumbers(const QStringList &keyFrames)
{
    QList<int> numbers;
    for (const QString &entry : keyFrames)
        numbers << entry.section(QLatin1Char(','), 0, 0).trimmed().toInt();
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

QString CutPlanner::pieceName(const QString &inputFile, int number)
{
    return baseNameOf(inputFile) + QLatin1String("_cut_") + padTo3(number) + QLatin1String(".mkv");
}

void CutPlanner::info(const QString &line) const
{
    if (m_info)
        m_info(line);
}

void CutPlanner::collectCutList(const QStringList &cutList)
{
    info(QStringLiteral("collecting cut list and audio cuts,.."));
    m_audioCuts.clear();
    m_cutRecords.clear();
    m_keptFrames = 0;

    for (const QString &entry : cutList) {
        info(QLatin1String(" current cut: ") + entry);
        const int start = entry.section(QLatin1Char('-'), 0, 0).trimmed().toInt();
        const int end = entry.section(QLatin1Char('-'), 1, 1).trimmed().toInt();
        if (end <= start) {
            // A range without frames would become a selection of "length=0", which means "to the end".
            info(QLatin1String(" ") + tr("ignoring empty cut: %1").arg(entry));
            continue;
        }
        addAudioCut(start, end);
        addCutRecords(start, end);
        m_keptFrames += end - start;
    }

    double audioLength = 0;
    for (const QString &cut : qAsConst(m_audioCuts))
        audioLength += timeTextToSeconds(cut.section(QLatin1Char('-'), 1, 1)) -
                       timeTextToSeconds(cut.section(QLatin1Char('-'), 0, 0));
    const double videoLength = m_keptFrames / m_fps;
    info(QLatin1String(" -> calculated audio length: ") + secondsToTimeText(audioLength) +
         QLatin1String(", in seconds: ") + QString::number(audioLength, 'g', 6));
    info(QLatin1String(" -> calculated video length: ") + secondsToTimeText(videoLength) +
         QLatin1String(", in seconds: ") + QString::number(videoLength, 'g', 6));
}

void CutPlanner::addAudioCut(int start, int end)
{
    const QString startText = start != 0 ? frameToTimeText(start, m_fps) : QString();
    const QString endText = end != 0 ? frameToTimeText(end, m_fps) : QString();
    info(QLatin1String(" -> time cut: ") + startText + QLatin1Char('-') + endText);
    m_audioCuts << startText + QLatin1Char('-') + endText;
}

QPair<int, int> CutPlanner::findKeyFrameBracket(int frame) const
{
    int groupStart = 0;
    int groupEnd = m_frameCount;
    for (const int key : m_keyFrames) {
        if (key <= frame) {
            groupStart = key;
        } else {
            groupEnd = key;
            break;
        }
    }
    return qMakePair(groupStart, groupEnd);
}

void CutPlanner::addCutRecords(int start, int end)
{
    const QPair<int, int> s = findKeyFrameBracket(start);
    const QPair<int, int> e = findKeyFrameBracket(end);
    const auto add = [this](const CutRecord &record, const QString &message) {
        info(QLatin1String("   ") +
             message.arg(cutEntryText(record.groupStart, record.groupEnd, record.cutStart, record.cutEnd)));
        m_cutRecords << record;
    };

    // The end is exclusive: an end on the next key frame still lies in the start's group.
    if ((s.first == e.first && s.second == e.second) || end == s.second) {
        add({s.first, s.second, start, end}, tr("A1: adding to cuts: %1"));
        return;
    }
    // A start on a key frame keeps its first group whole, so that group is copied, not re-encoded.
    if (s.second == e.first && start != s.first) {
        add({s.first, e.second, start, end}, tr("A2: adding to cuts: %1"));
        return;
    }
    add({s.first, s.second, start, s.second}, tr("B1: adding startCut to cuts: %1"));
    if (s.second < e.first)
        add({s.second, e.first, s.second, e.first}, tr("B2: adding middleCut to cuts: %1"));
    if (end == e.first)
        info(QStringLiteral(" no end cut needed, middle cut ends with end"));
    else if (end == e.second - 1)
        add({e.first, e.second, e.first, end}, tr("B3: adding middle&endCut to cuts: %1"));
    else
        add({e.first, e.second, e.first, end}, tr("B4: adding endCut to cuts: %1"));
}

void CutPlanner::buildTrimsAndVideoParts(const QString &inputFile)
{
    info(QStringLiteral("building trim and video parts,..."));
    m_mkvVideoParts.clear();
    m_trimList.clear();
    m_trimFrameCounts.clear();

    QStringList parts;
    QString key;
    QMap<QString, QList<TrimTerm>> terms;
    int pieces = 0;
    int lastStart = -1;
    int lastEnd = -1;

    for (const CutRecord &record : qAsConst(m_cutRecords)) {
        const int gs = record.groupStart;
        const int ge = record.groupEnd;
        const int cs = record.cutStart;
        const int ce = record.cutEnd;

        if (record.isWholeGroup()) {
            if (!parts.isEmpty() && !key.isEmpty() && m_trimList.value(key) == s_keep &&
                gs == rangeEnd(parts.last())) {
                const QString last = parts.takeLast();
                const QString range = last.left(last.indexOf(QLatin1Char('-')) + 1) + QString::number(ge);
                info(QLatin1String("   ") +
                     tr("removed last, now adding(7) %1 <> %2 for %3").arg(key, s_keep, range));
                parts << range;
                m_trimFrameCounts[key] += ge - gs;
            } else {
                key = pieceName(inputFile, ++pieces);
                info(QLatin1String("  ") +
                     tr("adding(6) %1 <> %2 for %3-%4").arg(key, s_keep).arg(cs).arg(ce));
                parts << rangeText(gs, ge);
                m_trimFrameCounts[key] = ge - gs;
            }
            m_trimList[key] = s_keep;
            continue;
        }

        bool continues = true;
        if (gs == lastStart) {
            lastEnd = qMax(lastEnd, ge);
        } else if (gs > lastEnd) {
            continues = false;
            key = pieceName(inputFile, ++pieces);
            lastStart = gs;
            lastEnd = ge;
        } else {
            lastEnd = qMax(lastEnd, ge);
        }
        if (continues && !parts.isEmpty())
            parts.removeLast();
        parts << rangeText(lastStart, lastEnd);

        terms[key] << TrimTerm{cs - lastStart, ce - cs};
        m_trimFrameCounts[key] += ce - cs;
        const QString trim = trimText(terms[key]);
        QString message;
        if (!continues && cs == gs)
            message = tr("adding(2) %1 <> %2 for %3-%4");
        else if (ce == ge)
            message = tr("adding(3) %1 <> %2 for %3-%4");
        else
            message = tr("adding(4) %1 <> %2 for %3-%4");
        info(QLatin1String("  ") + message.arg(key, trim).arg(cs).arg(ce));
        m_trimList[key] = trim;
    }

    if (m_trimList.size() == 1) {
        const QString value = m_trimList.first();
        const int frames = m_trimFrameCounts.first();
        info(QLatin1String("  single trim: ") +
             tr("removing %1 <> %2 from trim list").arg(m_trimList.firstKey(), value));
        m_trimList.clear();
        m_trimFrameCounts.clear();
        info(QLatin1String("  single trim: ") + tr("adding(5) %1 <> %2 to trim list").arg(inputFile, value));
        m_trimList[inputFile] = value;
        m_trimFrameCounts[inputFile] = frames;
    }
    m_mkvVideoParts = parts;
}
