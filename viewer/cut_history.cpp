#include "viewer/cut_history.h"

namespace {

// Enough for any editing session; keeps a held-down key from growing the history without end.
const int maxSteps = 500;

} // namespace

void CutHistory::record(const FrameRanges &before)
{
    m_undo.append(before);
    if (m_undo.size() > maxSteps)
        m_undo.removeFirst();
    m_redo.clear();
}

FrameRanges CutHistory::undo(const FrameRanges &current)
{
    if (m_undo.isEmpty())
        return current;
    m_redo.append(current);
    return m_undo.takeLast();
}

FrameRanges CutHistory::redo(const FrameRanges &current)
{
    if (m_redo.isEmpty())
        return current;
    m_undo.append(current);
    return m_redo.takeLast();
}

void CutHistory::clear()
{
    m_undo.clear();
    m_redo.clear();
}
