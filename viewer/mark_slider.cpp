/*
 * A slider that keeps a pending start and end range of frames, listed cuts and key frames, and
 * paints them over QSlider's own drawing. Setting a start past the end, or an end before the
 * start, swaps the marks so start stays at or below end. pixelOf and valueAt use the style's
 * groove and handle rectangles with QStyle's position mapping, so painting and clicks agree with
 * where QSlider puts its handle. resetMarks spans the whole range, which markRect treats as
 * nothing to paint.
 */
#include "viewer/mark_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

MarkSlider::MarkSlider(QWidget *parent) : QSlider(parent) {}

void MarkSlider::resetMarks()
{
    m_markStart = minimum();
    m_markEnd = maximum();
    m_hasStart = false;
    m_hasEnd = false;
    update();
}

bool MarkSlider::ignoresMark(int frame) const
{
    // Frames outside the slider's range are rejected, and so is a frame that already holds both
    // marks, since it would change nothing.
    return frame > maximum() || frame < minimum() || (frame == m_markStart && frame == m_markEnd);
}

void MarkSlider::setMarkStart(int frame)
{
    if (ignoresMark(frame))
        return;
    m_hasStart = true;
    // A start beyond the current end makes the old end the start and the frame the end, so both
    // marks count as set; marks 10..20 with setMarkStart(30) become 20..30.
    if (m_markEnd < frame) {
        m_markStart = m_markEnd;
        m_markEnd = frame;
        m_hasEnd = true;
    } else {
        m_markStart = frame;
    }
    update();
}

void MarkSlider::setMarkEnd(int frame)
{
    if (ignoresMark(frame))
        return;
    m_hasEnd = true;
    // Mirrors setMarkStart: marks 10..20 with setMarkEnd(5) become 5..10.
    if (frame < m_markStart) {
        m_markEnd = m_markStart;
        m_markStart = frame;
        m_hasStart = true;
    } else {
        m_markEnd = frame;
    }
    update();
}

void MarkSlider::setCuts(const QList<QPair<int, int>> &cuts)
{
    m_cuts = cuts;
    update();
}

void MarkSlider::setKeyFrames(const QList<int> &keyFrames)
{
    m_keyFrames = keyFrames;
    update();
}

QRect MarkSlider::grooveRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
}

QRect MarkSlider::handleRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

// The same mapping QSlider uses to place its handle, so marks sit under the handle.
int MarkSlider::pixelOf(int value) const
{
    const QRect groove = grooveRect();
    const int handle = handleRect().width();
    // The handle's centre travels over the groove less one handle width, starting half a handle in
    // from the groove's left edge.
    const int span = groove.width() - handle;
    return groove.x() + handle / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, invertedAppearance());
}

int MarkSlider::valueAt(int x) const
{
    const QRect groove = grooveRect();
    const int handle = handleRect().width();
    const int span = groove.width() - handle;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), x - groove.x() - handle / 2, span,
                                           invertedAppearance());
}

QRect MarkSlider::markRect() const
{
    // Nothing is painted for both marks at 0 (the initial state) or for marks spanning the whole
    // range (after resetMarks).
    if ((m_markStart == 0 && m_markEnd == 0) || (m_markStart == minimum() && m_markEnd == maximum()))
        return QRect();
    if (maximum() == 0)
        return QRect();
    const int x1 = pixelOf(m_markStart);
    // At least one pixel wide, so a range of a single frame still shows.
    const int x2 = std::max(pixelOf(m_markEnd), x1 + 1);
    return QRect(QPoint(x1, 1), QPoint(x2, height() - 3));
}

void MarkSlider::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);
    // With an empty range there is no value-to-pixel mapping to paint on.
    if (maximum() <= minimum())
        return;
    QPainter painter(this);
    // Listed cuts: a band along the groove; a cut of one frame still shows.
    QColor kept(0, 150, 50);
    kept.setAlpha(190);
    const int bandTop = height() / 2 - 3;
    for (const auto &cut : qAsConst(m_cuts)) {
        const int x1 = pixelOf(cut.first);
        // A cut's second value is the first frame after it, so its last kept frame is second - 1,
        // clamped to the maximum; cut (100, 101) paints only frame 100, widened to one pixel.
        const int x2 = std::max(pixelOf(std::min(cut.second - 1, maximum())), x1 + 1);
        painter.fillRect(QRect(QPoint(x1, bandTop), QPoint(x2, bandTop + 6)), kept);
    }
    // Key frames: short ticks at the bottom edge.
    painter.setPen(QColor(90, 90, 90));
    for (const int keyFrame : qAsConst(m_keyFrames)) {
        if (keyFrame < minimum() || keyFrame > maximum())
            continue;
        const int x = pixelOf(keyFrame);
        painter.drawLine(x, height() - 4, x, height() - 1);
    }
    const QRect rect = markRect();
    if (rect.isNull())
        return;
    // The pending range: tinted, with solid edges so it shows over the groove's own colours.
    QColor pending(Qt::darkCyan);
    pending.setAlpha(70);
    painter.fillRect(rect, pending);
    // Two-pixel edges on both sides mark the range's ends even where the tint is faint.
    painter.fillRect(QRect(rect.left(), rect.top(), 2, rect.height()), Qt::darkCyan);
    painter.fillRect(QRect(rect.right() - 1, rect.top(), 2, rect.height()), Qt::darkCyan);
}

// A click beside the handle moves the handle there at once and keeps it under the mouse for
// dragging; the style's default would step by pages.
void MarkSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !handleRect().contains(event->pos()) &&
        orientation() == Qt::Horizontal) {
        // The position is moved before the base handler runs, so that handler finds the handle
        // under the pointer; only horizontal sliders are handled, as valueAt maps x.
        setSliderPosition(valueAt(event->pos().x()));
    }
    QSlider::mousePressEvent(event);
}
