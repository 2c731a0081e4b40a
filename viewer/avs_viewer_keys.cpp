// The viewer's keyboard and mouse-wheel control, its tool tips and the list of keys.
#include "viewer/avs_viewer.h"

#include "ui_avs_viewer.h"

#include <QDialog>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>

// Creates one QShortcut per key, each a child of the viewer so it is deleted with it. Each call
// adds a further set, so calling this twice would make every key act twice.
void AVSViewer::setupShortcuts()
{
    // Held keys repeat only for moving; a held Delete or I must not act more than once.
    const auto bind = [this](const QKeySequence &keys, auto action, bool repeat = false) {
        auto *shortcut = new QShortcut(keys, this);
        // With this context a key acts only while the focus is in the viewer or one of its child
        // widgets, so the keys do nothing while focus is elsewhere in the application.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Auto-repeat is off unless the caller passes true, so holding a key without repeat fires
        // its action once per press.
        shortcut->setAutoRepeat(repeat);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    // clang-format off
    bind(Qt::Key_Left,                     [this] { stepFrames(-1); }, true);
    bind(Qt::Key_Right,                    [this] { stepFrames(1); }, true);
    // Shift and Ctrl with an arrow both go to the neighbouring key frame; both keep repeating like
    // the plain arrows.
    bind(Qt::SHIFT | Qt::Key_Left,         [this] { on_previousKeyPushButton_clicked(); }, true);
    bind(Qt::SHIFT | Qt::Key_Right,        [this] { on_nextKeyPushButton_clicked(); }, true);
    bind(Qt::CTRL | Qt::Key_Left,          [this] { on_previousKeyPushButton_clicked(); }, true);
    bind(Qt::CTRL | Qt::Key_Right,         [this] { on_nextKeyPushButton_clicked(); }, true);
    bind(Qt::Key_PageUp,                   [this] { stepSeconds(-1); }, true);
    bind(Qt::Key_PageDown,                 [this] { stepSeconds(1); }, true);
    bind(Qt::Key_Home,                     [this] { goToFrame(0); });
    // lastFrame() is read when End is pressed, not when the shortcut is made, so it follows
    // whatever clip is loaded at that moment.
    bind(Qt::Key_End,                      [this] { goToFrame(lastFrame()); });
    bind(Qt::Key_I,                        [this] { on_setCutStartPushButton_clicked(); });
    bind(Qt::Key_O,                        [this] { on_setCutEndPushButton_clicked(); });
    bind(Qt::Key_Delete,                   [this] { on_removeCutPushButton_clicked(); });
    // Undo uses the platform's standard sequence, while redo is bound to two explicit sequences,
    // so both Ctrl+Shift+Z and Ctrl+Y work.
    bind(QKeySequence::Undo,               [this] { undoCuts(); });
    bind(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, [this] { redoCuts(); });
    bind(Qt::CTRL | Qt::Key_Y,             [this] { redoCuts(); });
    bind(Qt::Key_F1,                       [this] { showKeys(); });
    // clang-format on
    // Enter adds the cut, except in the jump box, where it jumps.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        bind(key, [this] {
            // The focus is checked each time the key fires, so one shortcut serves both the jump
            // box and the rest of the view.
            if (ui->jumpToLineEdit->hasFocus())
                on_jumpToPushButton_clicked();
            else
                on_addCutPushButton_clicked();
        });
    }
}

// Gives each widget of the form its help text; the texts name the same keys that setupShortcuts
// binds, so the two must change together.
void AVSViewer::setupToolTips()
{
    // A null widget is skipped rather than dereferenced.
    const auto tip = [](QWidget *widget, const QString &text) {
        if (widget)
            widget->setToolTip(text);
    };
    tip(ui->showLabel, tr("The current frame. Click it to use the keys (F1 lists them); the mouse wheel "
                          "steps frames."));
    tip(ui->frameHorizontalSlider,
        tr("The whole video: click to jump, drag to scrub. Green: listed cuts; cyan: the range being "
           "marked; ticks: key frames. Wheel: frame by frame; Page Up/Down: one second."));
    tip(ui->cutListWidget, tr("The ranges to keep: first and last kept frame, as times and frame numbers. "
                              "Select a cut to go to its first frame; Delete removes it; Ctrl+Z undoes."));
    tip(ui->saveImagePushButton, tr("Save the current frame as a PNG picture."));
    tip(ui->ffinfoCheckBox, tr("Draw frame number and time on the frame (scripts that open their source "
                               "with FFMS2 only)."));
    tip(ui->scanOrderLabel,
        tr("How the source's fields are ordered; \"auto\" uses what the analysis found."));
    // Copies the tool tip of the label set just above, so this line must stay after it.
    tip(ui->scanOrderComboBox, ui->scanOrderLabel->toolTip());
    tip(ui->previousKeyPushButton, tr("Go to the previous key frame (Shift+Left or Ctrl+Left)."));
    tip(ui->previousPushButton, tr("Go to the previous frame (Left)."));
    tip(ui->nextPushButton, tr("Go to the next frame (Right)."));
    tip(ui->nextKeyPushButton, tr("Go to the next key frame (Shift+Right or Ctrl+Right)."));
    tip(ui->frameNumberLabel, tr("The current frame's number (the first frame is 0)."));
    tip(ui->timeLabel, tr("The current frame's time and the length of the video."));
    tip(ui->label, tr("Type a frame number or a time: 250, 01:23.5, 00:01:23.500 or 83.5s."));
    // Builds on the tool tip of ui->label set one line earlier, then adds the Enter hint.
    tip(ui->jumpToLineEdit, ui->label->toolTip() + QLatin1Char(' ') + tr("Enter jumps."));
    tip(ui->jumpToPushButton, tr("Go to the frame or time typed in the box (Enter)."));
    tip(ui->setCutStartPushButton, tr("Mark the current frame as the first frame to keep (I)."));
    tip(ui->setCutEndPushButton, tr("Mark the current frame as the last frame to keep; it is kept (O)."));
    tip(ui->addCutPushButton, tr("Add the marked range to the cut list (Enter)."));
    tip(ui->removeCutPushButton,
        tr("Remove the selected cut from the list (Delete; Ctrl+Z brings it back)."));
    tip(ui->commitPushButton, tr("Cut the video with these ranges: go on to the output settings."));
    tip(ui->savePushButton, tr("Save the cut list to a \".cut\" file."));
    tip(ui->loadPushButton, tr("Replace the cut list by the cuts of a \".cut\" file."));
    tip(ui->statusLabel, tr("What the last action did, or why it was refused."));
    tip(ui->keysPushButton, tr("List the keys of the cut view (F1)."));
}

// The dialog is built on the first call only and kept in m_keysDialog; later calls just show it
// again and bring it to the front.
void AVSViewer::showKeys()
{
    if (!m_keysDialog) {
        // A Qt::Tool window owned by the viewer, so it is deleted along with the viewer.
        m_keysDialog = new QDialog(this, Qt::Tool);
        m_keysDialog->setObjectName(QStringLiteral("keysDialog"));
        m_keysDialog->setWindowTitle(tr("Keys of the cut view"));
        auto *layout = new QVBoxLayout(m_keysDialog);
        auto *text = new QLabel(m_keysDialog);
        const QList<QPair<QString, QString>> keys{
            {tr("Left / Right"), tr("previous / next frame (also the mouse wheel)")},
            {tr("Shift or Ctrl + Left / Right"), tr("previous / next key frame")},
            {tr("Page Up / Page Down"), tr("one second back / forward")},
            {tr("Home / End"), tr("first / last frame")},
            {tr("I / O"), tr("mark the first / last frame to keep")},
            {tr("Enter"), tr("add the marked range to the list (in the jump box: jump)")},
            {tr("Delete"), tr("remove the selected cut")},
            {tr("Ctrl+Z / Ctrl+Shift+Z"), tr("undo / redo a change of the cut list")},
            {tr("F1"), tr("this list")}};
        // Each key and its meaning is HTML-escaped before it goes into the table, so translated
        // text containing "<" or "&" cannot break the markup.
        QString html = QStringLiteral("<table cellspacing=\"4\">");
        for (const auto &[key, meaning] : keys)
            html += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                        .arg(key.toHtmlEscaped(), meaning.toHtmlEscaped());
        html += QStringLiteral("</table><p>%1</p>")
                    .arg(tr("The slider jumps where it is clicked. Jump box: a frame number or a time "
                            "(250, 01:23.5, 00:01:23.500, 83.5s).")
                             .toHtmlEscaped());
        text->setText(html);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
    m_keysDialog->show();
    m_keysDialog->raise();
}

// Handles wheel events on the frame picture and the slider only; every other event goes to the
// base class.
bool AVSViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel &&
        (watched == ui->showLabel || watched == ui->frameHorizontalSlider)) {
        // One notch (120) is one frame; wheel down goes forward, like Page Down.
        m_wheelDelta += static_cast<QWheelEvent *>(event)->angleDelta().y();
        // Integer division truncates toward zero and the remainder keeps its sign. For example,
        // -250 gives steps = -2 and leaves -10. Because wheel down gives a negative y,
        // stepFrames(2) then moves forward.
        const int steps = m_wheelDelta / 120;
        m_wheelDelta -= steps * 120;
        if (steps != 0)
            stepFrames(-steps);
        // The event is consumed even when steps is 0, so the slider never handles the wheel on its
        // own.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
