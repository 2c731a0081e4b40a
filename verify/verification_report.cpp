/*
 * Collects the check's faults and turns them into the report's verdict, and writes texts that
 * place an output frame among the joins and segments. fail keeps reasons up to a cap. failAt also
 * marks as failed the join whose key-frame window holds the frame. verdict reports an abort before
 * anything else. Otherwise it passes only when neither a count fault nor any other fault was
 * recorded.
 */
#include "verify/verification.h"

#include <cstdlib>

namespace {

// Reasons past this many are dropped; the verdict's reason uses only the first, so the cap never
// changes it.
const int s_maxFaults = 50;

} // namespace

void Verification::fail(const QString &reason)
{
    if (m_faults.size() < s_maxFaults)
        m_faults << reason;
}

void Verification::failAt(int o, const QString &reason)
{
    // A frame outside every join's window marks no join, but its reason is still recorded.
    const int join = joinAt(o);
    if (join >= 0)
        m_report.joins[join].passed = false;
    fail(reason);
}

VerifyReport Verification::verdict()
{
    if (aborted()) {
        m_report.aborted = true;
        m_report.passed = false;
        m_report.reason = QStringLiteral("The check was aborted");
        return m_report;
    }
    // A count fault leads the reason, with the first recorded difference appended when there is
    // one.
    m_report.passed = m_countFault.isEmpty() && m_faults.isEmpty();
    if (!m_countFault.isEmpty())
        m_report.reason = m_faults.isEmpty()
                              ? m_countFault
                              : m_countFault + QStringLiteral("; first difference: ") + m_faults.first();
    else if (!m_faults.isEmpty())
        m_report.reason = m_faults.first();
    return m_report;
}

int Verification::joinAt(int outputFrame) const
{
    int found = -1;
    // A join owns the frames from the key frame at or before the frame preceding it (at least 0)
    // up to, but not including, keyFrameAfter of the join. If that key frame is 90 and
    // keyFrameAfter(100) is 120, a join at 100 owns frames 90 to 119. Where windows overlap, the
    // join nearest the frame wins, the earlier one on a tie.
    for (int j = 0; j < m_report.joins.size(); ++j) {
        const int at = m_report.joins.at(j).outputFrame;
        if (outputFrame < qMax(0, m_output.keyFrameAtOrBefore(at - 1)) ||
            outputFrame >= m_output.keyFrameAfter(at))
            continue;
        if (found < 0 ||
            std::abs(at - outputFrame) < std::abs(m_report.joins.at(found).outputFrame - outputFrame))
            found = j;
    }
    return found;
}

QString Verification::placeOf(int outputFrame) const
{
    const int join = joinAt(outputFrame);
    if (join >= 0)
        return QStringLiteral("At join %1 (output frame %2)")
            .arg(m_report.joins.at(join).index)
            .arg(m_report.joins.at(join).outputFrame);
    // m_segmentOf holds the segment index of each planned output frame; the segment number is
    // shown 1-based.
    if (outputFrame < 0 || outputFrame >= m_segmentOf.size())
        return QStringLiteral("After the planned frames");
    const VerifySegment &segment = m_request.segments.at(m_segmentOf.at(outputFrame));
    return QStringLiteral("In segment %1 (output frames %2 to %3)")
        .arg(m_segmentOf.at(outputFrame) + 1)
        .arg(segment.outputStart)
        .arg(segment.outputStart + segment.count - 1);
}

QString Verification::frameText(int outputFrame) const
{
    if (outputFrame < m_sourceOf.size())
        return QStringLiteral("output frame %1 (source frame %2)")
            .arg(outputFrame)
            .arg(m_sourceOf.at(outputFrame));
    return QStringLiteral("output frame %1").arg(outputFrame);
}
