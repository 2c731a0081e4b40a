#pragma once

#include <QList>
#include <QPair>
#include <QSlider>

// The frame slider and timeline: holds and paints the pending cut range, paints the listed cuts
// and the key frames, and jumps to where it is clicked.
class MarkSlider : public QSlider
{
    Q_OBJECT

public:
    explicit MarkSlider(QWidget *parent = nullptr);

    int markStart() const { return m_markStart; }
    int markEnd() const { return m_markEnd; }
    // Which marks the user set since the last reset.
    bool hasMarkStart() const { return m_hasStart; }
    bool hasMarkEnd() const { return m_hasEnd; }

    // No range pending: the marks span the whole slider.
    void resetMarks();
    void setMarkStart(int frame);
    void setMarkEnd(int frame);

    // Listed cuts (first kept frame, first frame after) and key frames, painted on the groove.
    void setCuts(const QList<QPair<int, int>> &cuts);
    void setKeyFrames(const QList<int> &keyFrames);

    // The horizontal pixel at the handle's centre when the slider stands on value.
    int pixelOf(int value) const;
    // The value whose handle centre is nearest to pixel x.
    int valueAt(int x) const;
    // The rectangle the pending range is painted in; empty when nothing is painted.
    QRect markRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool ignoresMark(int frame) const;
    QRect grooveRect() const;
    QRect handleRect() const;

    int m_markStart = 0;
    int m_markEnd = 0;
    bool m_hasStart = false;
    bool m_hasEnd = false;
    QList<QPair<int, int>> m_cuts;
    QList<int> m_keyFrames;
};
