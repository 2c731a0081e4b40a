#include "viewer/mark_slider.h"

#include <QPainter>

MarkSlider::MarkSlider(QWidget *parent) : QSlider(parent) {}

void MarkSlider::resetMarks()
{
    m_markStart = minimum();
    m_markEnd = maximum();
    update();
}

bool MarkSlider::ignoresMark(int frame) const
{
    return frame > maximum() || frame < minimum() || (frame == m_markStart && frame == m_markEnd);
}

void MarkSlider::setMarkStart(int frame)
{
    if (ignoresMark(frame))
        return;
    if (m_markEnd < frame) {
        m_markStart = m_markEnd;
        m_markEnd = frame;
    } else {
        m_markStart = frame;
    }
    update();
}

void MarkSlider::setMarkEnd(int frame)
{
    if (ignoresMark(frame))
        return;
    if (frame < m_markStart) {
        m_markEnd = m_markStart;
        m_markStart = frame;
    } else {
        m_markEnd = frame;
    }
    update();
}

QRect MarkSlider::markRect() const
{
    if ((m_markStart == 0 && m_markEnd == 0) || (m_markStart == minimum() && m_markEnd == maximum()))
        return QRect();
    if (maximum() == 0)
        return QRect();
    const int x1 = width() * m_markStart / maximum();
    const int x2 = width() * m_markEnd / maximum();
    return QRect(QPoint(x1, 1), QPoint(x2 - 1, height() - 3));
}

void MarkSlider::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);
    const QRect rect = markRect();
    if (rect.isNull())
        return;
    QPainter painter(this);
    QColor color(Qt::darkCyan);
    color.setAlpha(50);
    painter.fillRect(rect, color);
}
