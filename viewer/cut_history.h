#pragma once

#include <QList>
#include <QStringList>

// Undo and redo of the cut list: whole lists of rows, recorded before each change.
class CutHistory
{
public:
    // The list as it was before a change; a new change forgets what could be redone.
    void record(const QStringList &before);
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    // The list to show instead of current; current becomes redoable (undoable).
    QStringList undo(const QStringList &current);
    QStringList redo(const QStringList &current);
    void clear();

private:
    QList<QStringList> m_undo;
    QList<QStringList> m_redo;
};
