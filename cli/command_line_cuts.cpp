/*
 * Holds the cut lines of an unattended job and checks them in two steps. read replaces the lines
 * with those of a cut file and refuses a line that CutList::parseCut rejects. validate runs the
 * lines through a CutList and collects its complaints, its joined-cut notes and the final cuts.
 * Each step clears the earlier results first, so messages() always describes the last call.
 */
#include "cli/command_line_cuts.h"

#include "common/helpers.h"
#include "cutting/cut_list.h"

#include <algorithm>

CommandLineCuts::CommandLineCuts(const QStringList &lines) : m_lines(lines) {}

void CommandLineCuts::addMessage(const QString &text)
{
    // Every refusal is counted, but only the first maxMessages texts are kept. If maxMessages were
    // 3 and 5 lines were refused, three texts are kept and finishMessages adds "... and 2 more
    // lines refused."
    if (++m_refusals <= maxMessages)
        m_messages << text;
}

void CommandLineCuts::finishMessages()
{
    if (m_refusals > maxMessages)
        m_messages << tr("... and %1 more lines refused.").arg(m_refusals - maxMessages);
}

bool CommandLineCuts::read(const QString &fileName)
{
    m_lines.clear();
    m_cuts.clear();
    m_messages.clear();
    m_notes.clear();
    m_refusals = 0;
    const CutList::FileText file = CutList::readFile(fileName);
    if (!file.isRead()) {
        m_messages << file.error;
        return false;
    }
    const QStringList lines = file.text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!CutList::parseCut(trimmed)) {
            addMessage(CutList::tr("Ignored: %1").arg(trimmed));
            continue;
        }
        m_lines << trimmed;
    }
    finishMessages();
    // One ignored line fails the whole read, even when good lines remain.
    if (!m_messages.isEmpty())
        return false;
    if (m_lines.isEmpty()) {
        m_messages << tr("Your cut list is empty!");
        return false;
    }
    return true;
}

bool CommandLineCuts::validate(int frameCount)
{
    m_cuts.clear();
    m_messages.clear();
    m_notes.clear();
    m_refusals = 0;
    if (m_lines.isEmpty()) {
        m_messages << tr("Your cut list is empty!");
        return false;
    }

    FrameRanges lines;
    for (const QString &line : qAsConst(m_lines))
        lines << CutList::parseCut(line).value_or(FrameRange{});
    int maximum = frameCount;
    if (frameCount <= 0) {
        // Without a video yet only the cuts' relation to each other counts; one frame more than the
        // last end keeps the slider-range rule from taking a cut for "nothing pending".
        maximum = 0;
        for (const FrameRange &cut : qAsConst(lines))
            maximum = std::max(maximum, cut.end + 1);
    }

    CutList cutList;
    // In validate, every info the CutList sends counts as a refusal, while notes only inform.
    QObject::connect(&cutList, &CutList::info, [this](const QString &text) { m_messages << text; });
    QObject::connect(&cutList, &CutList::note, [this](const QString &text) { m_notes << text; });
    cutList.loadText(m_lines.join(QLatin1Char('\n')), 0, maximum);
    for (const FrameRange &cut : qAsConst(lines)) {
        // The viewer drops a cut over its whole slider range without a word.
        if (cut == FrameRange{0, maximum})
            m_messages << tr("Ignored 0-%1: it keeps the whole video, there is nothing to cut.").arg(maximum);
    }
    if (!m_messages.isEmpty())
        return false;
    m_cuts = cutList.cuts();
    return true;
}
