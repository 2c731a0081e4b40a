#include "viewer/avs_viewer.h"

#include "common/helpers.h"
#include "common/message_boxes.h"
#include "gui/message_box_dialogs.h"
#include "runners/tool_locator.h"
#include "ui_avs_viewer.h"
#include "viewer/cut_list.h"
#include "viewer/script_environment.h"
#include "viewer/viewer_resources.h"

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QKeySequence>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

AVSViewer::AVSViewer(QWidget *parent, const QString &input, double aspectRatio, bool cutMode,
                     const QStringList &keyFrames)
    : QWidget(parent), ui(std::make_unique<Ui::AVSViewerClass>()), m_cutList(new CutList(this)),
      m_libraryPath(ToolLocator::frameServerLibrary()), m_input(input), m_aspectRatio(aspectRatio),
      m_cutMode(cutMode), m_keyFrames(keyFrames)
{
    initViewerResources();
    installMessageBoxDialogs();
    ui->setupUi(this);
    // Dragging the slider decodes at most one frame per interval; the rest are skipped.
    m_dragTimer.setSingleShot(true);
    m_dragTimer.setInterval(60);
    ui->showLabel->setFocusPolicy(Qt::ClickFocus);
    ui->showLabel->installEventFilter(this);
    ui->frameHorizontalSlider->installEventFilter(this);
    ui->frameHorizontalSlider->setMaximum(m_frameCount - 1);
    ui->frameHorizontalSlider->resetMarks();
    // Room for a time in the jump box and for the rows of the cut list.
    const QFontMetrics metrics = fontMetrics();
    ui->jumpToLineEdit->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 16);
    ui->cutListWidget->setMinimumWidth(
        metrics.horizontalAdvance(QStringLiteral("00:00:00.000 \u2013 00:00:00.000")) + 24 +
        style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    setupActions();
    setupShortcuts();
    setupToolTips();
    letButtonsShrinkToText();
    if (input.isEmpty())
        return;

    ui->showLabel->setText(tr("Preparing environment for %1").arg(input));
    logInfo(tr("AVSViewer, current input: %1").arg(input));
    if (m_keyFrames.isEmpty()) {
        delete ui->previousKeyPushButton;
        ui->previousKeyPushButton = nullptr;
        delete ui->nextKeyPushButton;
        ui->nextKeyPushButton = nullptr;
    }
    setNavigationIcon(ui->previousPushButton, QStringLiteral(":/images/prev.png"));
    setNavigationIcon(ui->previousKeyPushButton, QStringLiteral(":/images/prevK.png"));
    setNavigationIcon(ui->nextPushButton, QStringLiteral(":/images/next.png"));
    setNavigationIcon(ui->nextKeyPushButton, QStringLiteral(":/images/nextK.png"));
}

AVSViewer::~AVSViewer()
{
    m_env.reset();
    if (!m_tempScript.isEmpty())
        QFile::remove(m_tempScript);
}

void AVSViewer::setupActions()
{
    // clang-format off
    connect(ui->frameHorizontalSlider, &QSlider::valueChanged,    this, &AVSViewer::on_frameHorizontalSlider_valueChanged);
    connect(ui->frameHorizontalSlider, &QSlider::sliderReleased,  this, &AVSViewer::on_frameHorizontalSlider_sliderReleased);
    connect(ui->scanOrderComboBox,     qOverload<int>(&QComboBox::currentIndexChanged),
            this, [this] { on_scanOrderComboBox_currentIndexChanged(ui->scanOrderComboBox->currentText()); });
    connect(ui->nextPushButton,        &QPushButton::clicked,     this, &AVSViewer::on_nextPushButton_clicked);
    connect(ui->previousPushButton,    &QPushButton::clicked,     this, &AVSViewer::on_previousPushButton_clicked);
    connect(ui->ffinfoCheckBox,        &QCheckBox::toggled,       this, &AVSViewer::on_ffinfoCheckBox_toggled);
    connect(ui->saveImagePushButton,   &QPushButton::clicked,     this, &AVSViewer::on_saveImagePushButton_clicked);
    connect(ui->setCutStartPushButton, &QPushButton::clicked,     this, &AVSViewer::on_setCutStartPushButton_clicked);
    connect(ui->setCutEndPushButton,   &QPushButton::clicked,     this, &AVSViewer::on_setCutEndPushButton_clicked);
    connect(ui->addCutPushButton,      &QPushButton::clicked,     this, &AVSViewer::on_addCutPushButton_clicked);
    connect(ui->removeCutPushButton,   &QPushButton::clicked,     this, &AVSViewer::on_removeCutPushButton_clicked);
    connect(ui->commitPushButton,      &QPushButton::clicked,     this, &AVSViewer::on_commitPushButton_clicked);
    connect(ui->previousKeyPushButton, &QPushButton::clicked,     this, &AVSViewer::on_previousKeyPushButton_clicked);
    connect(ui->nextKeyPushButton,     &QPushButton::clicked,     this, &AVSViewer::on_nextKeyPushButton_clicked);
    connect(ui->jumpToPushButton,      &QPushButton::clicked,     this, &AVSViewer::on_jumpToPushButton_clicked);
    connect(ui->savePushButton,        &QPushButton::clicked,     this, &AVSViewer::on_savePushButton_clicked);
    connect(ui->loadPushButton,        &QPushButton::clicked,     this, &AVSViewer::on_loadPushButton_clicked);
    connect(m_cutList,                 &CutList::info,            this, &AVSViewer::logInfo);
    connect(ui->jumpToLineEdit,        &QLineEdit::returnPressed, this, &AVSViewer::on_jumpToPushButton_clicked);
    connect(ui->cutListWidget,         &QListWidget::currentRowChanged, this, &AVSViewer::on_cutListWidget_currentRowChanged);
    connect(ui->cutListWidget,         &QListWidget::itemDoubleClicked,
            this, [this] { on_cutListWidget_currentRowChanged(ui->cutListWidget->currentRow()); });
    connect(ui->keysPushButton,        &QPushButton::clicked,     this, &AVSViewer::showKeys);
    connect(&m_dragTimer,              &QTimer::timeout,          this, &AVSViewer::showDraggedFrame);
    // clang-format on
}

void AVSViewer::setupShortcuts()
{
    // Held keys repeat only for moving; a held Delete or I must not act more than once.
    const auto bind = [this](const QKeySequence &keys, auto action, bool repeat = false) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(repeat);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    // clang-format off
    bind(Qt::Key_Left,                     [this] { stepFrames(-1); }, true);
    bind(Qt::Key_Right,                    [this] { stepFrames(1); }, true);
    bind(Qt::SHIFT | Qt::Key_Left,         [this] { on_previousKeyPushButton_clicked(); }, true);
    bind(Qt::SHIFT | Qt::Key_Right,        [this] { on_nextKeyPushButton_clicked(); }, true);
    bind(Qt::CTRL | Qt::Key_Left,          [this] { on_previousKeyPushButton_clicked(); }, true);
    bind(Qt::CTRL | Qt::Key_Right,         [this] { on_nextKeyPushButton_clicked(); }, true);
    bind(Qt::Key_PageUp,                   [this] { stepSeconds(-1); }, true);
    bind(Qt::Key_PageDown,                 [this] { stepSeconds(1); }, true);
    bind(Qt::Key_Home,                     [this] { goToFrame(0); });
    bind(Qt::Key_End,                      [this] { goToFrame(lastFrame()); });
    bind(Qt::Key_I,                        [this] { on_setCutStartPushButton_clicked(); });
    bind(Qt::Key_O,                        [this] { on_setCutEndPushButton_clicked(); });
    bind(Qt::Key_Delete,                   [this] { on_removeCutPushButton_clicked(); });
    bind(QKeySequence::Undo,               [this] { undoCuts(); });
    bind(Qt::CTRL | Qt::SHIFT | Qt::Key_Z, [this] { redoCuts(); });
    bind(Qt::CTRL | Qt::Key_Y,             [this] { redoCuts(); });
    bind(Qt::Key_F1,                       [this] { showKeys(); });
    // clang-format on
    // Enter adds the cut, except in the jump box, where it jumps.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        bind(key, [this] {
            if (ui->jumpToLineEdit->hasFocus())
                on_jumpToPushButton_clicked();
            else
                on_addCutPushButton_clicked();
        });
    }
}

void AVSViewer::setupToolTips()
{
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
    tip(ui->scanOrderComboBox, ui->scanOrderLabel->toolTip());
    tip(ui->previousKeyPushButton, tr("Go to the previous key frame (Shift+Left or Ctrl+Left)."));
    tip(ui->previousPushButton, tr("Go to the previous frame (Left)."));
    tip(ui->nextPushButton, tr("Go to the next frame (Right)."));
    tip(ui->nextKeyPushButton, tr("Go to the next key frame (Shift+Right or Ctrl+Right)."));
    tip(ui->frameNumberLabel, tr("The current frame's number (the first frame is 0)."));
    tip(ui->timeLabel, tr("The current frame's time and the length of the video."));
    tip(ui->label, tr("Type a frame number or a time: 250, 01:23.5, 00:01:23.500 or 83.5s."));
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

void AVSViewer::showKeys()
{
    if (!m_keysDialog) {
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

// The style makes text buttons at least 80 pixels wide and pads them generously, which would
// keep the cut view wider than a 1024-pixel screen; a button may shrink until its text just
// fits into the part of the button the style draws the text in.
void AVSViewer::letButtonsShrinkToText()
{
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text().isEmpty())
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.rect = QRect(0, 0, 200, 40);
        const int padding =
            option.rect.width() -
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + padding + 2;
        button->setMinimumWidth(std::min(needed, button->sizeHint().width()));
        button->setSizePolicy(QSizePolicy::Preferred, button->sizePolicy().verticalPolicy());
    }
}

void AVSViewer::setNavigationIcon(QPushButton *button, const QString &resource)
{
    if (!button)
        return;
    const QIcon icon(resource);
    if (icon.isNull())
        return;
    const QString text = button->text();
    button->setText(QString());
    button->setIcon(icon);
    if (button->toolTip().trimmed().isEmpty())
        button->setToolTip(text);
    const int side = ui->jumpToLineEdit->minimumSizeHint().height();
    if (side == 0) {
        button->setFixedSize(button->sizeHint());
        return;
    }
    button->setFixedSize(side, side);
    button->setIconSize(QSize(side - 6, side - 6));
}

void AVSViewer::logInfo(const QString &text)
{
    emit sendInfos(text);
}

QStringList AVSViewer::cutRows() const
{
    return m_cutList->rows();
}

bool AVSViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel &&
        (watched == ui->showLabel || watched == ui->frameHorizontalSlider)) {
        // One notch (120) is one frame; wheel down goes forward, like Page Down.
        m_wheelDelta += static_cast<QWheelEvent *>(event)->angleDelta().y();
        const int steps = m_wheelDelta / 120;
        m_wheelDelta -= steps * 120;
        if (steps != 0)
            stepFrames(-steps);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AVSViewer::updatePosition(int frame)
{
    ui->frameNumberLabel->setText(QStringLiteral("(%1)").arg(frame));
    if (!m_clock.isValid()) {
        ui->timeLabel->clear();
        return;
    }
    // Two lines keep the button row narrow enough for a 1024-pixel screen.
    ui->timeLabel->setText(
        tr("%1\nof %2").arg(m_clock.frameTimeText(frame), m_clock.frameTimeText(m_frameCount)));
}

void AVSViewer::setStatus(const QString &text, bool refusal)
{
    ui->statusLabel->setText(text);
    // A long reason may be cut off on a small screen; the tool tip keeps all of it.
    ui->statusLabel->setToolTip(text.isEmpty() ? tr("What the last action did, or why it was refused.")
                                               : text);
    ui->statusLabel->setStyleSheet(refusal ? QStringLiteral("color: #b00000;") : QString());
    ui->statusLabel->setProperty("refusal", refusal);
}

void AVSViewer::goToFrame(int frame)
{
    if (!m_env)
        return;
    showFrame(qBound(0, frame, lastFrame()));
}

void AVSViewer::stepFrames(int delta)
{
    goToFrame(qMax(0, m_currentFrame) + delta);
}

void AVSViewer::stepSeconds(int seconds)
{
    // One second of frames, at least one frame; ten frames when the rate is unknown.
    const Rational rate = m_clock.rate();
    const int perSecond = m_clock.isValid() ? int(qMax<qint64>(1, (rate.num + rate.den / 2) / rate.den)) : 10;
    stepFrames(seconds * perSecond);
}

void AVSViewer::on_frameHorizontalSlider_valueChanged(int value)
{
    updatePosition(value);
    if (ui->frameHorizontalSlider->isSliderDown()) {
        if (!m_dragTimer.isActive())
            m_dragTimer.start();
        return;
    }
    showFrame(value);
}

void AVSViewer::showDraggedFrame()
{
    showFrame(ui->frameHorizontalSlider->sliderPosition());
}

void AVSViewer::on_frameHorizontalSlider_sliderReleased()
{
    m_dragTimer.stop();
    showFrame(ui->frameHorizontalSlider->sliderPosition());
}

void AVSViewer::on_scanOrderComboBox_currentIndexChanged(const QString &text)
{
    emit setInterlacedMode(text);
}

void AVSViewer::on_nextPushButton_clicked()
{
    if (m_currentFrame < 0)
        m_currentFrame = 0;
    showFrame(m_currentFrame + 1);
}

void AVSViewer::on_previousPushButton_clicked()
{
    if (m_currentFrame <= 0)
        m_currentFrame = 1;
    showFrame(m_currentFrame - 1);
}

void AVSViewer::on_jumpToPushButton_clicked()
{
    if (jumpTo(ui->jumpToLineEdit->text()))
        ui->jumpToLineEdit->selectAll();
}

bool AVSViewer::jumpTo(const QString &text)
{
    const FrameClock::Jump jump = m_clock.parseJump(text, m_frameCount);
    if (jump.frame < 0) {
        setStatus(jump.error, true);
        return false;
    }
    setStatus(QString());
    goToFrame(jump.frame);
    return true;
}

void AVSViewer::on_previousKeyPushButton_clicked()
{
    if (m_keyFrames.isEmpty())
        return;
    int target = 0;
    for (const QString &entry : qAsConst(m_keyFrames)) {
        const int keyFrame = entry.toInt();
        if (keyFrame >= m_currentFrame)
            break;
        target = keyFrame;
    }
    showFrame(target);
}

void AVSViewer::on_nextKeyPushButton_clicked()
{
    if (m_keyFrames.isEmpty())
        return;
    // Without a later key frame: the last frame.
    int target = lastFrame();
    for (const QString &entry : qAsConst(m_keyFrames)) {
        const int keyFrame = entry.toInt();
        if (keyFrame > m_currentFrame) {
            target = qMin(keyFrame, lastFrame());
            break;
        }
    }
    showFrame(target);
}

void AVSViewer::on_saveImagePushButton_clicked()
{
    ui->showLabel->setText(tr("Set output png file,.."));
    const QString fileName = QFileDialog::getSaveFileName(
        this, tr("Save the frame as PNG"), ToolLocator::applicationDirectory(), tr("Output (*.png)"));
    if (fileName.isEmpty())
        return;
    saveImage(fileName);
}

bool AVSViewer::saveImage(const QString &fileName)
{
    if (m_image.save(fileName, "PNG"))
        return true;
    MessageBoxes::warning(this, tr("Error"), tr("Couldn't save %1").arg(fileName));
    return false;
}
