#pragma once

#include <QLabel>
#include <QPixmap>

// Shows a frame as large as fits into the label, aspect kept, centred.
class ImageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ImageLabel(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setImage(const QPixmap &pixmap);

    // The frame at full size once there is one; the label may shrink below it.
    QSize sizeHint() const override;

    // The copy drawn by the last paint, and where it was drawn.
    const QPixmap &scaledPixmap() const { return m_scaledPixmap; }
    QPoint paintedAt() const { return m_paintedAt; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_pixmap;
    QPixmap m_scaledPixmap;
    QPoint m_paintedAt;
};
