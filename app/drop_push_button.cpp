/*
 * A push button that also takes a dropped file. Drops count only after acceptDrops(true); a drop
 * then sets the button's text to the first dropped file's local path and emits droppedInput with
 * that path.
 */
#include "app/drop_push_button.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

DropPushButton::DropPushButton(QWidget *parent) : QPushButton(parent) {}

// The widget's own flag and Qt's drop setting are kept in step; both drag events check the flag.
void DropPushButton::acceptDrops(bool value)
{
    m_acceptDrops = value;
    setAcceptDrops(value);
}

void DropPushButton::dragEnterEvent(QDragEnterEvent *event)
{
    if (m_acceptDrops)
        event->acceptProposedAction();
}

void DropPushButton::dropEvent(QDropEvent *event)
{
    if (!m_acceptDrops)
        return;
    // Only the first of several dropped files counts; the input check is the window's job.
    const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
    // A URL that is not a local file gives an empty path, and the drop is then ignored.
    const QString path = urls.isEmpty() ? QString() : QDir::toNativeSeparators(urls.first().toLocalFile());
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    setText(path);
    emit droppedInput(path);
    event->accept();
}
