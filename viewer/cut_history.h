#pragma once

#include "cutting/frame_range.h"

#include <QList>

// Undo and redo of the cut list: whole lists of cuts, recorded before each change.
class CutHistory
{
public:
    // The list as it was before a change; a new change forgets what could be redone.
    void record(const FrameRanges &before);
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    // The list to show instead of current; current becomes redoable (undoable).
    FrameRanges undo(const FrameRanges &current);
    FrameRanges redo(const FrameRanges &current);
    void clear();

private:
    QList<FrameRanges> m_undo;
    QList<FrameRanges> m_redo;
};
