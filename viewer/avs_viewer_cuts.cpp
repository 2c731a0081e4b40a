// The viewer's cut-list controls: marking, adding, removing, undoing, committing, ".cut" files.
// The marks are the first and the last frame to keep; listed cuts end exclusive.
#include "viewer/avs_viewer.h"

#include "common/helpers.h"
#include "common/message_boxes.h"
#include "cutting/cut_list.h"
#include "runners/tool_locator.h"
#include "ui_avs_viewer.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSignalBlocker>

namespace {

// What a row of the list widget holds besides its text.
const int FirstFrameRole = Qt::UserRole;
const int RowRole = Qt::UserRole + 1; // index in the cut list's rows

// The program ships no translations, so plural forms are spelt out here.
QString count(int n, const QString &one, const QString &many)
{
    return (n == 1 ? one : many).arg(n);
}

QString framesText(int n)
{
    return count(n, AVSViewer::tr("%1 frame"), AVSViewer::tr("%1 frames"));
}

QString cutsText(int n)
{
    return count(n, AVSViewer::tr("%1 cut"), AVSViewer::tr("%1 cuts"));
}

// A sentence put in parentheses.
QString withoutFullStop(QString text)
{
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

bool AVSViewer::isFrameFree(int frame)
{
    const int row = m_cutList->rangeKeeping(frame);
    if (row < 0)
        return true;
    const CutList::Range range = m_cutList->ranges().value(row);
    const QString text =
        tr("Frame %1 is already kept by the cut %2.").arg(frame).arg(keptRangeText(range.start, range.end));
    logInfo(text);
    setStatus(text, true);
    return false;
}

bool AVSViewer::isValidCut(int start, int end)
{
    return m_cutList->isValidCut(start, end);
}

// "250–499" for the cut keeping frames 250 to 499.
QString AVSViewer::keptRangeText(int start, int end) const
{
    return m_cutList->cutText(start, end);
}

void AVSViewer::showCutList()
{
    const QSignalBlocker blocker(ui->cutListWidget);
    const int selected = ui->cutListWidget->currentRow();
    ui->cutListWidget->clear();
    QList<QPair<int, int>> marks;
    for (const CutList::Range &range : m_cutList->ranges()) {
        const int frames = range.end - range.start;
        QString text = tr("frames %1 (%2)").arg(keptRangeText(range.start, range.end), framesText(frames));
        if (m_clock.isValid()) {
            const qint64 length = m_clock.frameStartMs(range.end) - m_clock.frameStartMs(range.start);
            text = tr("%1 \u2013 %2\n%3 (%4)")
                       .arg(m_clock.frameTimeText(range.start), m_clock.frameTimeText(range.end - 1),
                            keptRangeText(range.start, range.end), FrameClock::secondsText(length));
        }
        auto *item = new QListWidgetItem(text, ui->cutListWidget);
        item->setData(FirstFrameRole, range.start);
        item->setData(RowRole, range.row);
        item->setToolTip(tr("Keeps frames %1 to %2.").arg(range.start).arg(range.end - 1));
        marks << qMakePair(range.start, range.end);
    }
    if (selected < ui->cutListWidget->count())
        ui->cutListWidget->setCurrentRow(selected);
    ui->frameHorizontalSlider->setCuts(marks);
}

void AVSViewer::on_cutListWidget_currentRowChanged(int row)
{
    const QListWidgetItem *item = ui->cutListWidget->item(row);
    if (item)
        goToFrame(item->data(FirstFrameRole).toInt());
}

void AVSViewer::rememberCuts()
{
    m_history.record(m_cutList->rows());
}

void AVSViewer::undoCuts()
{
    if (!m_cutMode)
        return;
    if (!m_history.canUndo()) {
        setStatus(tr("Nothing to undo."), true);
        return;
    }
    m_cutList->setRows(m_history.undo(m_cutList->rows()));
    showCutList();
    setStatus(tr("Undone: the cut list has %1.").arg(cutsText(m_cutList->ranges().size())));
}

void AVSViewer::redoCuts()
{
    if (!m_cutMode)
        return;
    if (!m_history.canRedo()) {
        setStatus(tr("Nothing to redo."), true);
        return;
    }
    m_cutList->setRows(m_history.redo(m_cutList->rows()));
    showCutList();
    setStatus(tr("Redone: the cut list has %1.").arg(cutsText(m_cutList->ranges().size())));
}

void AVSViewer::on_setCutStartPushButton_clicked()
{
    if (!m_cutMode || m_currentFrame < 0 || !isFrameFree(m_currentFrame))
        return;
    emit sendInfos(tr("set cut-start to: %1").arg(m_currentFrame));
    ui->frameHorizontalSlider->setMarkStart(m_currentFrame);
    ui->frameHorizontalSlider->setFocus();
    setStatus(tr("First frame to keep: %1.").arg(m_currentFrame));
}

void AVSViewer::on_setCutEndPushButton_clicked()
{
    if (!m_cutMode || m_currentFrame < 0 || !isFrameFree(m_currentFrame))
        return;
    ui->frameHorizontalSlider->setMarkEnd(m_currentFrame);
    ui->frameHorizontalSlider->setFocus();
    setStatus(tr("Last frame to keep: %1.").arg(m_currentFrame));
}

void AVSViewer::on_addCutPushButton_clicked()
{
    if (!m_cutMode)
        return;
    const MarkSlider *slider = ui->frameHorizontalSlider;
    if (!slider->hasMarkStart() && !slider->hasMarkEnd()) {
        setStatus(tr("Nothing to add: mark the first frame to keep with Cut-Start (I) and the last with "
                     "Cut-End (O)."),
                  true);
        return;
    }
    if (!slider->hasMarkEnd()) {
        setStatus(tr("Only the first frame (%1) is marked: mark the last frame to keep with Cut-End (O).")
                      .arg(slider->markStart()),
                  true);
        return;
    }
    if (!slider->hasMarkStart()) {
        setStatus(tr("Only the last frame (%1) is marked: mark the first frame to keep with Cut-Start (I).")
                      .arg(slider->markEnd()),
                  true);
        return;
    }
    addCut(slider->markStart(), slider->markEnd() + 1);
}

void AVSViewer::addCut(int start, int end)
{
    MarkSlider *slider = ui->frameHorizontalSlider;
    const CutList::Check check = m_cutList->check(start, end);
    if (check.joinedStart <= 0 && check.joinedEnd >= m_frameCount) {
        setStatus(tr("Not added: the range keeps the whole video, so nothing would be cut."), true);
        return;
    }
    if (!check.isAccepted()) {
        m_cutList->isValidCut(start, end); // logs the refusal
        setStatus(
            tr("Not added: frames %1 overlap the listed cut %2.")
                .arg(keptRangeText(start, end), keptRangeText(check.conflict.start, check.conflict.end)),
            true);
        return;
    }
    const QStringList before = m_cutList->rows();
    if (!m_cutList->addCut(start, end, 0, m_frameCount))
        return;
    m_history.record(before);
    showCutList();
    slider->resetMarks();
    if (check.joins(start, end)) {
        const bool both = check.joinedStart != start && check.joinedEnd != end;
        const QString text = both ? tr("Added the cut %1, joined with the cuts it touches into %2.")
                                  : tr("Added the cut %1, joined with the cut it touches into %2.");
        setStatus(text.arg(keptRangeText(start, end), keptRangeText(check.joinedStart, check.joinedEnd)));
    } else
        setStatus(tr("Added the cut %1.").arg(keptRangeText(start, end)));
}

void AVSViewer::on_removeCutPushButton_clicked()
{
    if (!m_cutMode)
        return;
    const int selected = ui->cutListWidget->currentRow();
    if (selected == -1) {
        setStatus(tr("Select the cut to remove in the list."), true);
        return;
    }
    const CutList::Range range = m_cutList->ranges().value(selected);
    rememberCuts();
    m_cutList->removeAt(ui->cutListWidget->item(selected)->data(RowRole).toInt());
    showCutList();
    setStatus(tr("Removed the cut %1 (Ctrl+Z brings it back).").arg(keptRangeText(range.start, range.end)));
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
    if (m_cutList->fileText().isEmpty()) {
        setStatus(tr("The cut list is empty: there is nothing to save."), true);
        return;
    }
    const QString fileName = askCutFileName();
    if (!fileName.isEmpty())
        saveCutList(fileName);
}

QString AVSViewer::askCutFileName()
{
    const QString folder = m_cutFile.isEmpty() ? folderOf(m_input) : m_cutFile;
    return QFileDialog::getSaveFileName(nullptr, tr("Save cut-list"), folder, tr("cut-lists (*.cut)"));
}

bool AVSViewer::saveCuts()
{
    const QString fileName = m_cutFile.isEmpty() ? askCutFileName() : m_cutFile;
    return !fileName.isEmpty() && saveCutList(fileName);
}

bool AVSViewer::saveCutList(const QString &fileName)
{
    const QString written = m_cutList->save(fileName);
    if (written.isEmpty()) {
        setStatus(tr("Could not save the cut list to %1.").arg(fileName), true);
        return false;
    }
    m_savedRows = m_cutList->committed();
    m_cutFile = written;
    logInfo(tr("Saved list to: %1").arg(written));
    setStatus(tr("Saved the cut list to %1.").arg(written));
    return true;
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

// A file with any line that does not fit this video is refused as a whole: it was probably made
// for another video, and half of it would cut the wrong frames.
void AVSViewer::loadCutList(const QString &fileName)
{
    const QStringList before = m_cutList->rows();
    QStringList problems;
    const QMetaObject::Connection collect =
        connect(m_cutList, &CutList::info, this, [&problems](const QString &text) { problems << text; });
    const bool read = m_cutList->load(fileName, 0, m_frameCount);
    disconnect(collect);
    const QString name = QFileInfo(fileName).fileName();
    QString refusal;
    if (!read)
        refusal = tr("Could not read %1; the cut list is unchanged.").arg(name);
    else if (!problems.isEmpty())
        refusal = tr("%1 does not fit this video of %2 (%3); the cut list is unchanged.")
                      .arg(name, framesText(m_frameCount), withoutFullStop(problems.first()));
    else if (m_cutList->isEmpty())
        refusal = tr("%1 holds no cut for this video; the cut list is unchanged.").arg(name);
    if (!refusal.isEmpty()) {
        m_cutList->setRows(before);
        setStatus(refusal, true);
        return;
    }
    if (m_cutList->rows() != before)
        m_history.record(before);
    m_savedRows = m_cutList->committed();
    m_cutFile = fileName;
    showCutList();
    ui->frameHorizontalSlider->resetMarks();
    setStatus(tr("Loaded %1 from %2.").arg(cutsText(m_cutList->ranges().size()), name));
}
