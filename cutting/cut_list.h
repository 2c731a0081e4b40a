#pragma once

#include <QObject>
#include <QStringList>

// The cut list of the viewer: frame ranges to keep, each row "start-end" with both numbers
// zero-padded to the width of the slider's maximum, rows kept in ascending order.
// Validates new cuts against the listed ones and reads and writes ".cut" files
// (one "start#end" line per cut). Every rejection is reported through info().
class CutList : public QObject
{
    Q_OBJECT

public:
    explicit CutList(QObject *parent = nullptr);

    // Row text of a cut for a slider whose maximum is `maximum`.
    static QString rowText(int start, int end, int maximum);
    // A ".cut" file name: ".cut" is appended unless the name ends with it (in any letter case).
    static QString cutFileName(const QString &fileName);

    const QStringList &rows() const { return m_rows; }
    bool isEmpty() const { return m_rows.isEmpty(); }
    void clear();
    void removeAt(int row);
    // Puts back rows taken from rows() (undo, redo, a refused load).
    void setRows(const QStringList &rows) { m_rows = rows; }

    // A listed cut: frames start..end-1 are kept.
    struct Range
    {
        int start = 0;
        int end = 0;
        int row = -1; // index in rows()
    };
    // The cuts of the non-empty rows, in list order.
    QList<Range> ranges() const;
    // The row of the first listed cut that keeps frame, or -1.
    int rangeKeeping(int frame) const;
    // The rule of isValidCut a new cut fails: 0 when it passes, -1 for start = end, else 1..6 in the
    // order of the checks; conflict gets the listed cut it fails against.
    int failedRule(int start, int end, Range *conflict = nullptr) const;

    // False (and reported) when frame lies inside a listed cut.
    bool isFrameFree(int frame);
    // False (and reported) when the cut would contain or touch a listed cut's first or last frame.
    bool isValidCut(int start, int end);
    // Adds a pending, valid cut of a slider spanning minimum..maximum; true when added.
    bool addCut(int start, int end, int minimum, int maximum);

    // The non-empty rows, top to bottom.
    QStringList committed() const;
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
    // Same for the file's text.
    void loadText(const QString &text, int minimum, int maximum);

signals:
    void info(QString text);

private:
    bool rowRange(const QString &row, int *start, int *end) const;

    QStringList m_rows;
};
