#pragma once

#include <QSlider>

// The frame slider; it also holds and paints the pending cut range.
class MarkSlider : public QSlider
{
    Q_OBJECT

public:
    explicit MarkSlider(QWidget *parent = nullptr);

    int markStart() const { return m_markStart; }
    int markEnd() const { return m_markEnd; }

    // No range pending: the marks span the whole slider.
    void resetMarks();
    void setMarkStart(int frame);
    void setMarkEnd(int frame);

    // The rectangle the pending range is painted in; empty when nothing is painted.
    QRect markRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool ignoresMark(int frame) const;

    int m_markStart = 0;
    int m_markEnd = 0;
};
