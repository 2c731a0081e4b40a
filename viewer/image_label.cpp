/*
 * Draws a pixmap scaled to fit the label, aspect kept and centred. setImage stores the frame and
 * resets the cached scaled copy to full size. paintEvent rescales that copy only when it no longer
 * fits, then records where it drew it, so scaledPixmap and paintedAt describe the last paint.
 */
#include "viewer/image_label.h"

#include <QPainter>

ImageLabel::ImageLabel(QWidget *parent, Qt::WindowFlags flags) : QLabel(parent, flags) {}

void ImageLabel::setImage(const QPixmap &pixmap)
{
    // Geometry is recomputed only when the size changes, because sizeHint is the pixmap's size.
    const bool resized = pixmap.size() != m_pixmap.size();
    m_pixmap = pixmap;
    // The copy starts at full size; the next paint shrinks or grows it if it does not fit.
    m_scaledPixmap = pixmap;
    if (resized)
        updateGeometry();
    update();
}

QSize ImageLabel::sizeHint() const
{
    return m_pixmap.isNull() ? QLabel::sizeHint() : m_pixmap.size();
}

void ImageLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (m_pixmap.isNull())
        return;

    const float W = width();
    const float H = height();
    const float w = m_scaledPixmap.width();
    const float h = m_scaledPixmap.height();

    // Rescale only when the last copy does not touch one side of the label without
    // exceeding the other; a tie between the two ratios fits the height.
    if ((W < w && h > H && h / H < w / W) || (W < w && h <= H) || (W > w && h < H && H / h > W / w)) {
        // Example: label 400x300 and copy 800x400 give W < w, h > H and h/H = 1.33 < w/W = 2, so
        // the copy is scaled to width 400, giving 400x200, which fits.
        m_scaledPixmap = m_pixmap.scaledToWidth(static_cast<int>(W), Qt::FastTransformation);
    } else if ((W < w && h > H && h / H >= w / W) || (h > H && W >= w) || (W > w && h < H && H / h < W / w)) {
        m_scaledPixmap = m_pixmap.scaledToHeight(static_cast<int>(H), Qt::FastTransformation);
    }

    // Centres the copy; in the example the offsets are (400-400)/2 = 0 across and (300-200)/2 = 50
    // down.
    m_paintedAt = QPoint(static_cast<int>((W - m_scaledPixmap.width()) * 0.5f),
                         static_cast<int>((H - m_scaledPixmap.height()) * 0.5f));
    QPainter painter(this);
    painter.drawPixmap(m_paintedAt, m_scaledPixmap);
}
