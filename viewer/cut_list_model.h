#pragma once

#include "cutting/cut_list.h"
#include "viewer/cut_history.h"

#include <QObject>
#include <QString>

#include <optional>

// The viewer's cut list: the cuts to keep, their undo and redo, and the ".cut" file they were last
// saved to or loaded from. It holds no widget: the viewer shows it and puts its results into words.
class CutListModel : public QObject
{
    Q_OBJECT

public:
    explicit CutListModel(QObject *parent = nullptr);

    // The video's frames: cuts lie within 0..frameCount-1, ".cut" lines are padded to its digits.
    void setFrameCount(int frames) { m_frameCount = frames; }
    int frameCount() const { return m_frameCount; }

    FrameRanges cuts() const { return m_list.cuts(); }
    QList<CutList::Range> ranges() const { return m_list.ranges(); }
    int size() const { return m_list.size(); }
    bool isEmpty() const { return m_list.isEmpty(); }
    std::optional<CutList::Range> rangeKeeping(int frame) const { return m_list.rangeKeeping(frame); }
    // "250–499" for the cut keeping frames 250 to 499.
    QString cutText(FrameRange cut) const { return m_list.cutText(cut); }

    struct Addition
    {
        enum class Outcome
        {
            Added,
            Joined,    // with the cuts it touches, into `joined`
            Empty,     // the cut keeps no frame
            Overlaps,  // it shares frames with the listed cut `conflict`
            WholeVideo // it (or its join) keeps every frame: nothing would be cut
        };
        Outcome outcome = Outcome::Added;
        FrameRange joined;
        CutList::Range conflict;
        bool isAdded() const { return outcome == Outcome::Added || outcome == Outcome::Joined; }
    };
    Addition add(FrameRange cut);
    // The removed cut, if the row held one.
    std::optional<FrameRange> removeAt(int row);
    // False when there is nothing to undo (redo).
    bool undo();
    bool redo();
    // Forgets the cuts and their history (another clip); the ".cut" file stays the one to save to.
    void clear();

    struct Saving
    {
        enum class Outcome
        {
            Saved,
            Failed // nothing to save, or the file could not be written
        };
        Outcome outcome = Outcome::Failed;
        QString file; // the name written (".cut" appended where missing)
    };
    Saving save(const QString &fileName);

    // A file with any line that does not fit this video is refused as a whole: it was probably made
    // for another video, and half of it would cut the wrong frames.
    struct Loading
    {
        enum class Outcome
        {
            Loaded,
            Unreadable, // missing, too large, not text
            DoesNotFit, // a line is no cut of this video; `problem` says the first
            NoCut       // nothing to cut in it
        };
        Outcome outcome = Outcome::Loaded;
        QString problem;
        bool isLoaded() const { return outcome == Outcome::Loaded; }
    };
    Loading load(const QString &fileName);

    // The ".cut" file last saved or loaded; empty before.
    QString fileName() const { return m_file; }
    // True when the cuts differ from those last saved or loaded (a fresh list has none).
    bool hasUnsavedCuts() const { return m_list.cuts() != m_saved; }

signals:
    // The cuts changed: the viewer shows them anew.
    void changed();
    // Lines for the log: refused cuts and lines, joins.
    void info(QString text);

private:
    CutList m_list;
    CutHistory m_history;
    int m_frameCount = 0;
    FrameRanges m_saved;
    QString m_file;
};
