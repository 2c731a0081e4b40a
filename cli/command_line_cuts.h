#pragma once

#include "cutting/cut_list.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The cut list of an unattended job: the lines of a ".cut" file or of --cut options, checked by
// the viewer's own rules (CutList). Where the viewer would drop a cut with a message and go on,
// this refuses the whole list: a script must not get a different cut than it asked for.
class CommandLineCuts
{
    Q_DECLARE_TR_FUNCTIONS(CommandLineCuts)

public:
    // Cut lines ("start#end") as a ".cut" file holds them.
    explicit CommandLineCuts(const QStringList &lines = QStringList());

    // Reads a ".cut" file. False, with the reasons in messages(), when it cannot be read or has
    // a line that is no cut.
    bool read(const QString &fileName);

    // Checks the cuts against each other and, when frameCount is above 0, against a video of that
    // many frames. True when every cut is accepted; they are then in cuts(), as the viewer of such a
    // video lists them (touching cuts joined). False with the reasons in messages() otherwise.
    bool validate(int frameCount);

    QStringList lines() const { return m_lines; }
    FrameRanges cuts() const { return m_cuts; }
    QStringList messages() const { return m_messages; }
    // The touching cuts that validate() joined, one line each.
    QStringList notes() const { return m_notes; }

private:
    // A list of a megabyte may hold a quarter million bad lines: the first few say enough.
    static constexpr int maxMessages = CutList::maxReports;
    void addMessage(const QString &text);
    void finishMessages();

    QStringList m_lines;
    FrameRanges m_cuts;
    QStringList m_messages;
    QStringList m_notes;
    int m_refusals = 0;
};
