#pragma once

#include "cutting/frame_range.h"

#include <QObject>
#include <QStringList>

#include <map>
#include <optional>

// The cut list of the viewer and of the command line: frame ranges to keep (end not kept), in
// ascending order. It is the one place of the rule between cuts: cuts may not overlap, cuts that
// touch (10-20 and 20-30) are joined into one (10-30), any gap between two cuts is a cut.
// Reads and writes ".cut" files (one "start#end" line per cut, both numbers zero-padded to the
// digits of the video's frame count). Every refusal is reported through info(), every
// join through note(); checking a whole list takes O(n log n).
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
    QString cutText(FrameRange cut) const;

    // The one reading of a cut's text: "start#end" (a ".cut" line) or, with '-', "start-end" (the
    // command line's --cut). Plain frame numbers of at most nine digits (zero-padded or not), no
    // sign, no blank inside; empty for anything else.
    static std::optional<FrameRange> parseCut(QStringView text, QChar separator = QLatin1Char('#'));
    // A ".cut" line of a cut for a video of `frameCount` frames.
    static QString lineText(FrameRange cut, int frameCount);
    // A ".cut" file name: ".cut" is appended unless the name ends with it (in any letter case).
    static QString cutFileName(const QString &fileName);

    // The listed cuts, ascending.
    FrameRanges cuts() const;
    int size() const { return int(m_cuts.size()); }
    bool isEmpty() const { return m_cuts.empty(); }
    void clear();
    void removeAt(int row);
    // Puts back cuts taken from cuts() (undo, redo, a refused load); the padding stays.
    void setCuts(const FrameRanges &cuts);

    // A listed cut: frames start..end-1 are kept.
    struct Range : FrameRange
    {
        int row = -1; // index in cuts()
    };
    // The listed cuts, in list order.
    QList<Range> ranges() const;
    // The listed cut that keeps frame, if any.
    std::optional<Range> rangeKeeping(int frame) const;

    // What the rule says about a new cut.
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
        FrameRange joined;
        bool isAccepted() const { return verdict == Verdict::Accepted; }
        bool joins(FrameRange cut) const { return joined != cut; }
    };
    Check check(FrameRange cut) const;
    // The one sentence that says why a cut is refused; empty for an accepted one.
    QString refusalText(FrameRange cut, const Check &check) const;

    // False (and reported) when the rule refuses the cut.
    bool isValidCut(FrameRange cut);
    // Adds a valid cut of a video of frames minimum..maximum-1, joined with the cuts it touches;
    // true when added. A cut (or join) that keeps the whole range is silently not added.
    bool addCut(FrameRange cut, int minimum, int maximum);

    // Content of the ".cut" file; empty when there is no cut.
    QString fileText() const;
    // Writes the ".cut" file; the name written, or nothing when nothing was written.
    std::optional<QString> save(const QString &fileName) const;
    // Largest ".cut" file read; a cut list of any length is far smaller.
    static constexpr qint64 maxFileSize = 1024 * 1024;
    // The text of a ".cut" file (UTF-8, a byte-order mark dropped), or why it cannot be read: it
    // cannot be opened, is larger than maxFileSize or holds a NUL byte (reading stops there).
    struct FileText
    {
        QString text;
        QString error; // empty when read
        bool isRead() const { return error.isEmpty(); }
    };
    static FileText readFile(const QString &fileName);
    // Replaces the list with the cuts of a ".cut" file, re-validated and re-padded for a video of
    // frames minimum..maximum-1. False (and reported) when readFile refuses the file.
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
    static Check check(const Cuts &cuts, FrameRange cut);
    // Inserts an accepted cut, taking out the cuts it joins; reports the join.
    void insert(Cuts *cuts, FrameRange cut, const Check &check);
    Range rangeOf(Cuts::const_iterator it) const;

    Cuts m_cuts;
    int m_width = 1; // of the ".cut" file's numbers: the digits of the video's frame count
    Notation m_notation = Notation::EndExclusive;
};
