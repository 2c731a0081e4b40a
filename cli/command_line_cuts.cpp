#include "cli/command_line_cuts.h"

#include "common/helpers.h"
#include "cutting/cut_list.h"

#include <QRegularExpression>

#include <algorithm>

CommandLineCuts::CommandLineCuts(const QStringList &lines) : m_lines(lines) {}

void CommandLineCuts::addMessage(const QString &text)
{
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
    m_rows.clear();
    m_messages.clear();
    m_notes.clear();
    m_refusals = 0;
    QString text;
    QString error;
    if (!CutList::readFile(fileName, &text, &error)) {
        m_messages << error;
        return false;
    }
    // Plain frame numbers only: the viewer's reading would turn anything else into frame 0.
    static const QRegularExpression cutPattern(QStringLiteral("^\\d{1,9}#\\d{1,9}$"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!cutPattern.match(trimmed).hasMatch()) {
            addMessage(CutList::tr("Ignored: %1").arg(trimmed));
            continue;
        }
        m_lines << trimmed;
    }
    finishMessages();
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
    m_rows.clear();
    m_messages.clear();
    m_notes.clear();
    m_refusals = 0;
    if (m_lines.isEmpty()) {
        m_messages << tr("Your cut list is empty!");
        return false;
    }

    int maximum = frameCount;
    if (frameCount <= 0) {
        // Without a video yet only the cuts' relation to each other counts; one frame more than the
        // last end keeps the slider-range rule from taking a cut for "nothing pending".
        maximum = 0;
        for (const QString &line : qAsConst(m_lines))
            maximum = std::max(maximum, line.section(QLatin1Char('#'), 1, 1).toInt() + 1);
    }

    CutList cutList;
    QObject::connect(&cutList, &CutList::info, [this](const QString &text) { m_messages << text; });
    QObject::connect(&cutList, &CutList::note, [this](const QString &text) { m_notes << text; });
    cutList.loadText(m_lines.join(QLatin1Char('\n')), 0, maximum);
    for (const QString &line : qAsConst(m_lines)) {
        // The viewer drops a cut over its whole slider range without a word.
        if (line.section(QLatin1Char('#'), 0, 0).toInt() == 0 &&
            line.section(QLatin1Char('#'), 1, 1).toInt() == maximum)
            m_messages << tr("Ignored 0-%1: it keeps the whole video, there is nothing to cut.").arg(maximum);
    }
    if (!m_messages.isEmpty())
        return false;
    m_rows = cutList.committed();
    return true;
}
