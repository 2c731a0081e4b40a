#pragma once

#include <QObject>
#include <QStringList>

#include <map>

// The cut list of the viewer and of the command line: frame ranges to keep, each row "start-end"
// (end not kept) with both numbers zero-padded to the width of the slider's maximum, rows kept in
// ascending order. It is the one place of the rule between cuts: cuts may not overlap, cuts that
// touch (10-20 and 20-30) are joined into one (10-30), any gap between two cuts is a cut.
// Reads and writes ".cut" files (one "start#end" line per cut). Every refusal is reported through
// info(), every join through note(); checking a whole list takes O(n log n).
class CutList : public QObject
{
    Q_OBJECT

public:
    explicit CutList(QObject *parent = nullptr);

    // How messages write a cut: as the command line and ".cut" files give it ("10-20", the end not
    // kept) or as the viewer shows it ("10–19", the first and the last frame kept).
    enum class Notation
    {
        EndExclusive,
        KeptFrames
    };
    void setNotation(Notation notation) { m_notation = notation; }
    QString cutText(int start, int end) const;

    // Row text of a cut for a slider whose maximum is `maximum`.
    static QString rowText(int start, int end, int maximum);
    // A ".cut" file name: ".cut" is appended unless the name ends with it (in any letter case).
    static QString cutFileName(const QString &fileName);

    const QStringList &rows() const { return m_rows; }
    bool isEmpty() const { return m_cuts.empty(); }
    void clear();
    void removeAt(int row);
    // Puts back rows taken from rows() (undo, redo, a refused load).
    void setRows(const QStringList &rows);

    // A listed cut: frames start..end-1 are kept.
    struct Range
    {
        int start = 0;
        int end = 0;
        int row = -1; // index in rows()
    };
    // The listed cuts, in list order.
    QList<Range> ranges() const;
    // The row of the listed cut that keeps frame, or -1.
    int rangeKeeping(int frame) const;

    // What the rule says about a new cut start..end-1.
    struct Check
    {
        enum class Verdict
        {
            Accepted,
            Empty,   // start is not below end
            Overlaps // it shares frames with the listed cut `conflict`
        };
        Verdict verdict = Verdict::Accepted;
        Range conflict;
        // An accepted cut as it will be listed, joined with the cuts it touches.
        int joinedStart = 0;
        int joinedEnd = 0;
        bool isAccepted() const { return verdict == Verdict::Accepted; }
        bool joins(int start, int end) const { return joinedStart != start || joinedEnd != end; }
    };
    Check check(int start, int end) const;
    // The one sentence that says why a cut is refused; empty for an accepted one.
    QString refusalText(int start, int end, const Check &check) const;

    // False (and reported) when the rule refuses the cut.
    bool isValidCut(int start, int end);
    // Adds a valid cut of a slider spanning minimum..maximum, joined with the cuts it touches;
    // true when added. A cut (or join) that keeps the whole range is silently not added.
    bool addCut(int start, int end, int minimum, int maximum);

    // The non-empty rows, top to bottom.
    QStringList committed() const { return m_rows; }
    // Content of the ".cut" file; empty when there is no cut.
    QString fileText() const;
    // Writes the ".cut" file; returns the name written, or an empty text when nothing was written.
    QString save(const QString &fileName) const;
    // Largest ".cut" file read; a cut list of any length is far smaller.
    static constexpr qint64 maxFileSize = 1024 * 1024;
    // The text of a ".cut" file (UTF-8, a byte-order mark dropped). False, with one line in *error,
    // when it cannot be read, is larger than maxFileSize or holds a NUL byte; reading stops there.
    static bool readFile(const QString &fileName, QString *text, QString *error);
    // Replaces the list with the cuts of a ".cut" file, re-validated and re-padded for a slider
    // spanning minimum..maximum. False (and reported) when readFile refuses the file.
    bool load(const QString &fileName, int minimum, int maximum);
    // Same for the file's text: each line checked against the lines before it. Reports the first
    // maxReports refused lines and then how many more there are.
    static constexpr int maxReports = 20;
    void loadText(const QString &text, int minimum, int maximum);

signals:
    void info(QString text);
    void note(QString text);

private:
    using Cuts = std::map<int, int>; // start -> end, not overlapping, not touching
    static Check check(const Cuts &cuts, int start, int end);
    // Inserts an accepted cut, taking out the cuts it joins; reports the join.
    void insert(Cuts *cuts, int start, int end, const Check &check);
    Range rangeOf(Cuts::const_iterator it) const;
    void rebuildRows();

    Cuts m_cuts;
    QStringList m_rows;
    int m_width = 1; // of the rows' numbers: the digits of the slider's maximum
    Notation m_notation = Notation::EndExclusive;
};
