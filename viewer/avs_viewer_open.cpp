// Opening another source from the cut view: the "Open" button and files dropped on the viewer.
// The viewer only passes the wish on; the window decides what happens to this source.
#include "viewer/avs_viewer.h"

#include "ui_avs_viewer.h"
#include "viewer/cut_list_model.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

void AVSViewer::setupOpening()
{
    setAcceptDrops(true);
    ui->openPushButton->setToolTip(tr("Open another source (or drop a file on the viewer)"));
    connect(ui->openPushButton, &QPushButton::clicked, this, [this] { emit openRequested(QString()); });
}

bool AVSViewer::hasUnsavedCuts() const
{
    return m_cuts->hasUnsavedCuts();
}

void AVSViewer::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void AVSViewer::dropEvent(QDropEvent *event)
{
    // The first local file counts; what it is, the window checks.
    const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
    const QString path = urls.isEmpty() ? QString() : urls.first().toLocalFile();
    if (path.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit openRequested(path);
}
