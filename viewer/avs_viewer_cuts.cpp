// The viewer's cut-list controls: marking, adding, removing, undoing, committing, ".cut" files.
// The marks are the first and the last frame to keep; listed cuts end exclusive.
#include "viewer/avs_viewer.h"

#include "common/helpers.h"
#include "common/message_boxes.h"
#include "runners/tool_locator.h"
#include "ui_avs_viewer.h"
#include "viewer/cut_list_model.h"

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
    // The form is chosen only by n == 1, so zero takes the plural: count(0, ...) gives "0 frames"
    // and count(1, ...) gives "1 frame".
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
    // Only one trailing full stop is dropped, so a reason from the model, such as loading.problem,
    // can sit inside the parentheses of a sentence that ends with its own full stop.
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

// True when no listed cut keeps the frame; otherwise the refusal is both logged and shown, so
// callers only have to return.
bool AVSViewer::isFrameFree(int frame)
{
    const std::optional<CutList::Range> range = m_cuts->rangeKeeping(frame);
    if (!range)
        return true;
    const QString text =
        tr("Frame %1 is already kept by the cut %2.").arg(frame).arg(m_cuts->cutText(*range));
    logInfo(text);
    setStatus(text, true);
    return false;
}

void AVSViewer::showCutList()
{
    // Clearing and refilling the list would emit currentRowChanged and make the viewer jump to a
    // cut's first frame; the blocker keeps a rebuild from moving the viewer.
    const QSignalBlocker blocker(ui->cutListWidget);
    const int selected = ui->cutListWidget->currentRow();
    ui->cutListWidget->clear();
    QList<QPair<int, int>> marks;
    for (const CutList::Range &range : m_cuts->ranges()) {
        QString text = tr("frames %1 (%2)").arg(m_cuts->cutText(range), framesText(range.count()));
        if (m_clock.isValid()) {
            // The length runs to the start of range.end, the first frame after the cut, so a
            // one-frame cut still lasts one frame's time.
            const qint64 length = m_clock.frameStartMs(range.end) - m_clock.frameStartMs(range.start);
            text = tr("%1 \u2013 %2\n%3 (%4)")
                       .arg(m_clock.frameTimeText(range.start), m_clock.frameTimeText(range.end - 1),
                            m_cuts->cutText(range), FrameClock::secondsText(length));
        }
        auto *item = new QListWidgetItem(text, ui->cutListWidget);
        item->setData(FirstFrameRole, range.start);
        item->setData(RowRole, range.row);
        item->setToolTip(tr("Keeps frames %1 to %2.").arg(range.start).arg(range.end - 1));
        // The slider receives ranges with exclusive ends, exactly as the model holds them.
        marks << qMakePair(range.start, range.end);
    }
    // The selection is restored by position only. If row 3 was selected and the list now has 2
    // rows, nothing is selected.
    if (selected < ui->cutListWidget->count())
        ui->cutListWidget->setCurrentRow(selected);
    ui->frameHorizontalSlider->setCuts(marks);
}

void AVSViewer::on_cutListWidget_currentRowChanged(int row)
{
    const QListWidgetItem *item = ui->cutListWidget->item(row);
    // There is no item for row -1, which is the state when the list has no selection.
    if (item)
        goToFrame(item->data(FirstFrameRole).toInt());
}

void AVSViewer::undoCuts()
{
    // Undo and redo are ignored outside cut mode, so the keys do nothing there.
    if (!m_cutMode)
        return;
    if (!m_cuts->undo()) {
        setStatus(tr("Nothing to undo."), true);
        return;
    }
    setStatus(tr("Undone: the cut list has %1.").arg(cutsText(m_cuts->size())));
}

void AVSViewer::redoCuts()
{
    if (!m_cutMode)
        return;
    if (!m_cuts->redo()) {
        setStatus(tr("Nothing to redo."), true);
        return;
    }
    setStatus(tr("Redone: the cut list has %1.").arg(cutsText(m_cuts->size())));
}

void AVSViewer::on_setCutStartPushButton_clicked()
{
    // A mark needs a shown frame (m_currentFrame is -1 until one arrives) that no listed cut
    // keeps; only Cut-Start reports to sendInfos.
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
    // Missing marks are checked from both, to end only, to start only; each refusal leaves
    // whatever mark exists in place.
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
    // The +1 turns the inclusive last-kept mark into the exclusive end. For example, marks 100 and
    // 199 give {100, 200}, which keeps 100 frames.
    addCut({slider->markStart(), slider->markEnd() + 1});
}

void AVSViewer::addCut(FrameRange cut)
{
    using Outcome = CutListModel::Addition::Outcome;
    const CutListModel::Addition addition = m_cuts->add(cut);
    switch (addition.outcome) {
    // The marks stay after any refusal so the user can adjust them; they are reset only after
    // Added or Joined.
    case Outcome::WholeVideo:
        setStatus(tr("Not added: the range keeps the whole video, so nothing would be cut."), true);
        return;
    case Outcome::Empty:
    case Outcome::Overlaps:
        setStatus(tr("Not added: frames %1 overlap the listed cut %2.")
                      .arg(m_cuts->cutText(cut), m_cuts->cutText(addition.conflict)),
                  true);
        return;
    case Outcome::Joined: {
        ui->frameHorizontalSlider->resetMarks();
        // If the joined range differs from the new cut at both ends, neighbours on both sides were
        // merged. For example, {100, 200} touching {50, 100} and {200, 300} becomes {50, 300} and
        // gets the plural wording.
        const bool both = addition.joined.start != cut.start && addition.joined.end != cut.end;
        const QString text = both ? tr("Added the cut %1, joined with the cuts it touches into %2.")
                                  : tr("Added the cut %1, joined with the cut it touches into %2.");
        setStatus(text.arg(m_cuts->cutText(cut), m_cuts->cutText(addition.joined)));
        return;
    }
    case Outcome::Added:
        ui->frameHorizontalSlider->resetMarks();
        setStatus(tr("Added the cut %1.").arg(m_cuts->cutText(cut)));
        return;
    }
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
    const std::optional<FrameRange> removed =
        m_cuts->removeAt(ui->cutListWidget->item(selected)->data(RowRole).toInt());
    // When removeAt returns nothing, no status is shown.
    if (removed)
        setStatus(tr("Removed the cut %1 (Ctrl+Z brings it back).").arg(m_cuts->cutText(*removed)));
}

void AVSViewer::on_commitPushButton_clicked()
{
    // Outside cut mode, Commit only finishes. In cut mode, an empty list is refused with a message
    // box and the viewer stays open.
    if (m_cutMode) {
        if (m_cuts->isEmpty()) {
            MessageBoxes::information(this, tr("Info"), tr("Your cut list is empty!"));
            return;
        }
        emit cuts(m_cuts->cuts());
    }
    ui->showLabel->resize(0, 0);
    emit finished(ViewerEnd::Committed);
}

void AVSViewer::on_savePushButton_clicked()
{
    // The button refuses an empty list, while saveCuts writes whatever the model holds.
    if (m_cuts->isEmpty()) {
        setStatus(tr("The cut list is empty: there is nothing to save."), true);
        return;
    }
    const QString fileName = askCutFileName();
    if (!fileName.isEmpty())
        saveCutList(fileName);
}

QString AVSViewer::askCutFileName()
{
    // The dialog opens at the file last loaded or saved, else in the input's folder.
    const QString folder = m_cuts->fileName().isEmpty() ? folderOf(m_input) : m_cuts->fileName();
    return QFileDialog::getSaveFileName(nullptr, tr("Save cut-list"), folder, tr("cut-lists (*.cut)"));
}

bool AVSViewer::saveCuts()
{
    // A cancelled dialog yields an empty name, which returns false without writing.
    const QString fileName = m_cuts->fileName().isEmpty() ? askCutFileName() : m_cuts->fileName();
    return !fileName.isEmpty() && saveCutList(fileName);
}

bool AVSViewer::saveCutList(const QString &fileName)
{
    const CutListModel::Saving saving = m_cuts->save(fileName);
    // Every outcome other than Saved is a refusal; on success, the status names saving.file as the
    // model reports it.
    if (saving.outcome != CutListModel::Saving::Outcome::Saved) {
        setStatus(tr("Could not save the cut list to %1.").arg(fileName), true);
        return false;
    }
    setStatus(tr("Saved the cut list to %1.").arg(saving.file));
    return true;
}

void AVSViewer::on_loadPushButton_clicked()
{
    QString folder = folderOf(m_input);
    // The application directory is the fallback when the input gives no folder.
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
    using Outcome = CutListModel::Loading::Outcome;
    const CutListModel::Loading loading = m_cuts->load(fileName);
    const QString name = QFileInfo(fileName).fileName();
    // Each failed outcome returns before the marks are touched, so both marks and list stay as
    // they were.
    switch (loading.outcome) {
    case Outcome::Unreadable:
        setStatus(tr("Could not read %1; the cut list is unchanged.").arg(name), true);
        return;
    case Outcome::DoesNotFit:
        setStatus(tr("%1 does not fit this video of %2 (%3); the cut list is unchanged.")
                      .arg(name, framesText(m_frameCount), withoutFullStop(loading.problem)),
                  true);
        return;
    case Outcome::NoCut:
        setStatus(tr("%1 holds no cut for this video; the cut list is unchanged.").arg(name), true);
        return;
    case Outcome::Loaded:
        break;
    }
    // Marks set before loading are dropped only once a list has actually been loaded.
    ui->frameHorizontalSlider->resetMarks();
    setStatus(tr("Loaded %1 from %2.").arg(cutsText(m_cuts->size()), name));
}
