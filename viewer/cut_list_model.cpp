/*
 * Wraps a CutList with an undo history, the list as last saved or loaded, and that file's name.
 * Each change (add, removeAt, undo, redo, clear, a successful load) ends by emitting changed. add,
 * removeAt and a load that changes the list record the previous whole list in m_history. save and
 * load set m_saved and m_file, which hasUnsavedCuts compares against. add and load bound cuts by
 * m_frameCount, so setFrameCount has to come first.
 */
#include "viewer/cut_list_model.h"

CutListModel::CutListModel(QObject *parent) : QObject(parent)
{
    m_list.setNotation(CutList::Notation::KeptFrames);
    // Both the list's info and note lines are forwarded as this model's info signal.
    connect(&m_list, &CutList::info, this, &CutListModel::info);
    connect(&m_list, &CutList::note, this, &CutListModel::info);
}

CutListModel::Addition CutListModel::add(FrameRange cut)
{
    const CutList::Check check = m_list.check(cut);
    Addition result;
    result.joined = check.joined;
    result.conflict = check.conflict;
    // This test comes before the acceptance check, so a join reaching from frame 0 to m_frameCount
    // reports WholeVideo even when the check would refuse it.
    if (check.joined.start <= 0 && check.joined.end >= m_frameCount) {
        result.outcome = Addition::Outcome::WholeVideo;
        return result;
    }
    if (!check.isAccepted()) {
        m_list.isValidCut(cut); // logs the refusal
        // Only the Empty verdict maps to Empty; every other refusal is reported as Overlaps.
        result.outcome = check.verdict == CutList::Check::Verdict::Empty ? Addition::Outcome::Empty
                                                                         : Addition::Outcome::Overlaps;
        return result;
    }
    // The copy is taken before addCut but recorded only after addCut succeeds, so a refused cut
    // leaves both the undo and the redo history untouched.
    const FrameRanges before = m_list.cuts();
    if (!m_list.addCut(cut, 0, m_frameCount)) {
        result.outcome = Addition::Outcome::WholeVideo;
        return result;
    }
    m_history.record(before);
    result.outcome = check.joins(cut) ? Addition::Outcome::Joined : Addition::Outcome::Added;
    emit changed();
    return result;
}

std::optional<FrameRange> CutListModel::removeAt(int row)
{
    if (row < 0 || row >= m_list.size())
        return std::nullopt;
    const FrameRanges before = m_list.cuts();
    m_history.record(before);
    m_list.removeAt(row);
    emit changed();
    // The removed cut is read from the copy, since m_list no longer holds it.
    return before.at(row);
}

bool CutListModel::undo()
{
    if (!m_history.canUndo())
        return false;
    m_list.setCuts(m_history.undo(m_list.cuts()));
    emit changed();
    return true;
}

bool CutListModel::redo()
{
    if (!m_history.canRedo())
        return false;
    m_list.setCuts(m_history.redo(m_list.cuts()));
    emit changed();
    return true;
}

void CutListModel::clear()
{
    m_list.clear();
    // m_saved and m_file are kept, so after clearing a list that was saved with cuts,
    // hasUnsavedCuts is true.
    m_history.clear();
    emit changed();
}

CutListModel::Saving CutListModel::save(const QString &fileName)
{
    Saving result;
    const std::optional<QString> written = m_list.save(fileName);
    // On failure, m_saved and m_file stay as they were, and the default Failed outcome is
    // returned.
    if (!written)
        return result;
    result.outcome = Saving::Outcome::Saved;
    result.file = *written;
    m_saved = m_list.cuts();
    m_file = *written;
    emit info(tr("Saved list to: %1").arg(*written));
    return result;
}

CutListModel::Loading CutListModel::load(const QString &fileName)
{
    const FrameRanges before = m_list.cuts();
    QStringList problems;
    // This temporary connection collects every info line the load emits; it is removed right after
    // the load because the lambda refers to the local list.
    const QMetaObject::Connection collect =
        connect(&m_list, &CutList::info, this, [&problems](const QString &text) { problems << text; });
    const bool read = m_list.load(fileName, 0, m_frameCount);
    disconnect(collect);
    Loading result;
    if (!read)
        result.outcome = Loading::Outcome::Unreadable;
    else if (!problems.isEmpty())
        result.outcome = Loading::Outcome::DoesNotFit;
    else if (m_list.isEmpty())
        result.outcome = Loading::Outcome::NoCut;
    if (!result.isLoaded()) {
        result.problem = problems.value(0);
        // Any failure puts the previous list back, so a load either replaces the whole list or
        // changes nothing.
        m_list.setCuts(before);
        return result;
    }
    // Loading a list equal to the current one adds no undo step.
    if (m_list.cuts() != before)
        m_history.record(before);
    m_saved = m_list.cuts();
    m_file = fileName;
    emit changed();
    return result;
}
