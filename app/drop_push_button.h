#pragma once

#include <QPushButton>

class QDragEnterEvent;
class QDropEvent;

// A push button that also takes a file dropped on it (the start page's "Open Source").
class DropPushButton : public QPushButton
{
    Q_OBJECT

public:
    explicit DropPushButton(QWidget *parent = nullptr);

    // Keep QWidget's getter visible beside the slot of the same name.
    using QPushButton::acceptDrops;

public slots:
    void acceptDrops(bool value);

signals:
    void droppedInput(QString input);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool m_acceptDrops = false;
};
