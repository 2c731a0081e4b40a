// The viewer's cut-list controls: marking, adding, removing, committing, ".cut" files.
#include "viewer/avs_viewer.h"

#include "common/helpers.h"
#include "common/message_boxes.h"
#include "runners/tool_locator.h"
#include "ui_avs_viewer.h"
#include "cutting/cut_list.h"

#include <QFileDialog>

bool AVSViewer::isFrameFree(int frame)
{
    return m_cutList->isFrameFree(frame);
}

bool AVSViewer::isValidCut(int start, int end)
{
    return m_cutList->isValidCut(start, end);
}

void AVSViewer::showCutList()
{
    ui->cutListWidget->clear();
    ui->cutListWidget->addItems(m_cutList->rows());
}

void AVSViewer::on_setCutStartPushButton_clicked()
{
    if (!m_cutMode || !isFrameFree(m_currentFrame))
        return;
    emit sendInfos(tr("set cut-start to: %1").arg(m_currentFrame));
    ui->frameHorizontalSlider->setMarkStart(m_currentFrame);
    ui->frameHorizontalSlider->setFocus();
}

void AVSViewer::on_setCutEndPushButton_clicked()
{
    if (!m_cutMode || !isFrameFree(m_currentFrame))
        return;
    ui->frameHorizontalSlider->setMarkEnd(m_currentFrame);
    ui->frameHorizontalSlider->setFocus();
}

void AVSViewer::on_addCutPushButton_clicked()
{
    if (!m_cutMode)
        return;
    const int start = ui->frameHorizontalSlider->markStart();
    const int end = ui->frameHorizontalSlider->markEnd();
    if (start == end)
        return;
    addCut(start, end);
}

void AVSViewer::addCut(int start, int end)
{
    MarkSlider *slider = ui->frameHorizontalSlider;
    if (!m_cutList->addCut(start, end, slider->minimum(), slider->maximum()))
        return;
    showCutList();
    slider->resetMarks();
}

void AVSViewer::on_removeCutPushButton_clicked()
{
    if (!m_cutMode)
        return;
    const int row = ui->cutListWidget->currentRow();
    if (row == -1)
        return;
    delete ui->cutListWidget->takeItem(row);
    m_cutList->removeAt(row);
}

void AVSViewer::on_commitPushButton_clicked()
{
    if (m_cutMode) {
        const QStringList list = m_cutList->committed();
        if (list.isEmpty()) {
            MessageBoxes::information(this, tr("Info"), tr("Your cut list is empty!"));
            return;
        }
        emit cuts(list);
    }
    ui->showLabel->resize(0, 0);
    emit finished(0);
}

void AVSViewer::on_savePushButton_clicked()
{
    if (m_cutList->fileText().isEmpty())
        return;
    const QString fileName = QFileDialog::getSaveFileName(nullptr, tr("Save cut-list"), folderOf(m_input),
                                                          tr("cut-lists (*.cut)"));
    if (fileName.isEmpty())
        return;
    saveCutList(fileName);
}

void AVSViewer::saveCutList(const QString &fileName)
{
    const QString written = m_cutList->save(fileName);
    if (!written.isEmpty())
        logInfo(tr("Saved list to: %1").arg(written));
}

void AVSViewer::on_loadPushButton_clicked()
{
    QString folder = folderOf(m_input);
    if (folder.trimmed().isEmpty())
        folder = ToolLocator::applicationDirectory();
    const QString fileName =
        QFileDialog::getOpenFileName(this, tr("Select cut list"), folder, tr("Input (*.cut)"));
    if (fileName.isEmpty())
        return;
    loadCutList(fileName);
}

void AVSViewer::loadCutList(const QString &fileName)
{
    MarkSlider *slider = ui->frameHorizontalSlider;
    if (!m_cutList->load(fileName, slider->minimum(), slider->maximum()))
        return;
    showCutList();
    if (!m_cutList->isEmpty())
        slider->resetMarks();
}
