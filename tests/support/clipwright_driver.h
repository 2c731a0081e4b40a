#pragma once

#include "app/clipwright.h"

#include <QPair>
#include <QString>

class AVSViewer;

// Drives a Clipwright window through a job the way a user does: opens a source, commits
// a cut list in the viewer, chooses output and temporary folder and presses "Next".
class ClipwrightDriver
{
public:
    explicit ClipwrightDriver(Clipwright &window) : m_window(window) {}

    // The page shown: 0 start, 1 cut view, 2 output settings, 3 running.
    int page() const;
    // Everything written to the information pane so far.
    QString log() const;
    AVSViewer *viewer() const;
    Clipwright &window() { return m_window; }

    // Opens source and waits until the viewer shows frame 0 (true) or the job was reset.
    bool open(const QString &source, int timeoutMs = 120000);
    // Loads the cuts ("start-end", end exclusive) into the viewer from a ".cut" file written to
    // cutFile, presses "commit" and waits for the output page (true) or a reset.
    bool commitCuts(const QList<QPair<int, int>> &cuts, const QString &cutFile, int timeoutMs = 30000);
    // What the two choosers of the output page set; an empty temp folder keeps the default.
    void chooseOutput(const QString &outputFile, const QString &tempFolder);
    void setKeepIntermediate(bool keep);
    // Presses "Next".
    void next();
    // Waits until the job has ended and left the running page; false on a time-out.
    bool waitForEnd(int timeoutMs = 300000);

private:
    Clipwright &m_window;
};
