/*
 * A widget that shows frames of an input and moves through them by frame, second, key frame or
 * typed time. In cut mode it edits a cut list model. The constructor builds the form, wires every
 * control through setupActions, and removes the key-frame buttons when no key frames are given.
 * Navigation counts from position(), which prefers the frame last asked for over the one shown,
 * and ends in showFrame. Slider drags are thinned by a single-shot timer so that fewer frames are
 * decoded while the thumb moves.
 */
#include "viewer/avs_viewer.h"

#include "common/helpers.h"
#include "common/message_boxes.h"
#include "gui/message_box_dialogs.h"
#include "runners/tool_locator.h"
#include "ui_avs_viewer.h"
#include "viewer/cut_list_model.h"
#include "viewer/frame_worker.h"
#include "viewer/viewer_resources.h"

#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QStyle>
#include <QStyleOptionButton>
#include <QThread>

#include <algorithm>
#include <cstdio>

AVSViewer::AVSViewer(QWidget *parent, const QString &input, double aspectRatio, bool cutMode,
                     const QList<int> &keyFrames)
    : QWidget(parent), ui(std::make_unique<Ui::AVSViewerClass>()), m_cuts(new CutListModel(this)),
      m_libraryPath(ToolLocator::frameServerLibrary()), m_input(input), m_aspectRatio(aspectRatio),
      m_cutMode(cutMode), m_keyFrames(keyFrames)
{
    initViewerResources();
    installMessageBoxDialogs();
    ui->setupUi(this);
    qRegisterMetaType<FrameRanges>("FrameRanges");
    m_cuts->setFrameCount(m_frameCount);
    // Dragging the slider decodes at most one frame per interval; the rest are skipped.
    m_dragTimer.setSingleShot(true);
    m_dragTimer.setInterval(60);
    // Opening a long source takes a while (the source is indexed): the picture shows for how long.
    m_openTimer.setInterval(250);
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
    setupOpening();
    letButtonsShrinkToText();
    // With no input, no status text or navigation icons are set and the key-frame buttons stay.
    if (input.isEmpty())
        return;

    ui->showLabel->setText(tr("Preparing environment for %1").arg(input));
    logInfo(tr("AVSViewer, current input: %1").arg(input));
    // Without key frames the key-frame buttons are deleted and their pointers set to null. Qt
    // drops the connections made to them in setupActions, and setNavigationIcon skips null
    // buttons.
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
    stopWorker();
    if (!m_tempScript.isEmpty())
        QFile::remove(m_tempScript);
}

void AVSViewer::setupActions()
{
    // clang-format off
    connect(ui->frameHorizontalSlider, &QSlider::valueChanged,    this, &AVSViewer::on_frameHorizontalSlider_valueChanged);
    connect(ui->frameHorizontalSlider, &QSlider::sliderReleased,  this, &AVSViewer::on_frameHorizontalSlider_sliderReleased);
    // The int signal is adapted so the handler gets the combo box's current text.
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
    connect(m_cuts,                    &CutListModel::info,       this, &AVSViewer::logInfo);
    connect(m_cuts,                    &CutListModel::changed,    this, &AVSViewer::showCutList);
    // Return in the jump box runs the same handler as the button, text selection included.
    connect(ui->jumpToLineEdit,        &QLineEdit::returnPressed, this, &AVSViewer::on_jumpToPushButton_clicked);
    connect(ui->cutListWidget,         &QListWidget::currentRowChanged, this, &AVSViewer::on_cutListWidget_currentRowChanged);
    // currentRowChanged fires only when the row changes; a double click reruns the handler so the
    // current row can be chosen again.
    connect(ui->cutListWidget,         &QListWidget::itemDoubleClicked,
            this, [this] { on_cutListWidget_currentRowChanged(ui->cutListWidget->currentRow()); });
    connect(ui->keysPushButton,        &QPushButton::clicked,     this, &AVSViewer::showKeys);
    connect(&m_dragTimer,              &QTimer::timeout,          this, &AVSViewer::showDraggedFrame);
    connect(&m_openTimer,              &QTimer::timeout,          this, &AVSViewer::showOpeningProgress);
    // clang-format on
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
        // The style's padding is the width it takes off a 200 by 40 rectangle. If the contents
        // rectangle is 176 wide, the padding is 24, and a 50-pixel text needs 76 with the 2 spare
        // pixels.
        option.rect = QRect(0, 0, 200, 40);
        const int padding =
            option.rect.width() -
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + padding + 2;
        // Taking the smaller value means the minimum never exceeds the width the button would ask
        // for anyway.
        button->setMinimumWidth(std::min(needed, button->sizeHint().width()));
        // A Preferred horizontal policy lets the layout shrink the button down to that minimum.
        button->setSizePolicy(QSizePolicy::Preferred, button->sizePolicy().verticalPolicy());
    }
}

void AVSViewer::setNavigationIcon(QPushButton *button, const QString &resource)
{
    // Null for the key-frame buttons removed when there are no key frames.
    if (!button)
        return;
    const QIcon icon(resource);
    // If the resource does not load, the button keeps its text and size.
    if (icon.isNull())
        return;
    const QString text = button->text();
    button->setText(QString());
    button->setIcon(icon);
    // The button's former text becomes its tool tip, unless one is already set.
    if (button->toolTip().trimmed().isEmpty())
        button->setToolTip(text);
    // Buttons are made square, as tall as the jump box, with the icon inset 3 pixels on each side.
    // A zero height falls back to the button's own size hint.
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

void AVSViewer::updatePosition(int frame)
{
    ui->frameNumberLabel->setText(QStringLiteral("(%1)").arg(frame));
    // Without a valid clock there is no time to show, so only the frame number remains.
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
    // A refusal turns the text red, and the refusal property records the state on the label.
    ui->statusLabel->setStyleSheet(refusal ? QStringLiteral("color: #b00000;") : QString());
    ui->statusLabel->setProperty("refusal", refusal);
}

int AVSViewer::position() const
{
    // A nonnegative requested frame wins, so steps count from the frame asked for last, not from
    // the frame shown.
    return m_requestedFrame >= 0 ? m_requestedFrame : m_currentFrame;
}

void AVSViewer::goToFrame(int frame)
{
    if (!m_clipOpen)
        return;
    // Does nothing until a clip is open; otherwise the frame is clamped to 0 through lastFrame().
    showFrame(qBound(0, frame, lastFrame()));
}

void AVSViewer::stepFrames(int delta)
{
    // From the frame asked for last: held or fast keys move on without waiting for each picture.
    goToFrame(qMax(0, position()) + delta);
}

void AVSViewer::stepSeconds(int seconds)
{
    // One second of frames, at least one frame; ten frames when the rate is unknown.
    const Rational rate = m_clock.rate();
    // The rate is rounded to the nearest whole number: 30000/1001 gives (30000 + 500) / 1001 = 30.
    // The qMax keeps rates below half a frame per second at one frame.
    const int perSecond = m_clock.isValid() ? int(qMax<qint64>(1, (rate.num + rate.den / 2) / rate.den)) : 10;
    stepFrames(seconds * perSecond);
}

void AVSViewer::on_frameHorizontalSlider_valueChanged(int value)
{
    updatePosition(value);
    // While the thumb is held only the labels follow it. The timer is started only when idle, and
    // at its timeout it shows the slider's latest position, so at most one frame per interval is
    // decoded. Changes from keys or code show the frame at once.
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
    // A pending timeout is stopped so the released position is the last frame shown.
    m_dragTimer.stop();
    showFrame(ui->frameHorizontalSlider->sliderPosition());
}

void AVSViewer::on_scanOrderComboBox_currentIndexChanged(const QString &text)
{
    emit setInterlacedMode(text);
}

void AVSViewer::on_nextPushButton_clicked()
{
    showFrame(qMax(0, position()) + 1);
}

void AVSViewer::on_previousPushButton_clicked()
{
    // From frame 0, or with no position yet, this stays at 0 instead of going to -1.
    showFrame(qMax(1, position()) - 1);
}

void AVSViewer::on_jumpToPushButton_clicked()
{
    // On success the text is selected so the next entry replaces it; on failure it stays for
    // correcting.
    if (jumpTo(ui->jumpToLineEdit->text()))
        ui->jumpToLineEdit->selectAll();
}

bool AVSViewer::jumpTo(const QString &text)
{
    // A negative frame marks a text that could not be read; its error is shown as a refusal, and
    // success clears the status.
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
    // The loop stops at the first key frame not before the position, so with ascending key frames
    // the target is the last earlier one, or 0. With keys 0, 120 and 240, position 240 gives 120.
    int target = 0;
    for (const int keyFrame : qAsConst(m_keyFrames)) {
        if (keyFrame >= position())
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
    for (const int keyFrame : qAsConst(m_keyFrames)) {
        if (keyFrame > position()) {
            // A key frame beyond the clip is clamped to the last frame. With keys 0, 120 and 240,
            // position 130 gives 240.
            target = qMin(keyFrame, lastFrame());
            break;
        }
    }
    showFrame(target);
}

void AVSViewer::on_saveImagePushButton_clicked()
{
    // The picture area shows a prompt while the dialog, which starts in the application directory,
    // is open.
    ui->showLabel->setText(tr("Set output png file,.."));
    const QString fileName = QFileDialog::getSaveFileName(
        this, tr("Save the frame as PNG"), ToolLocator::applicationDirectory(), tr("Output (*.png)"));
    // A cancelled dialog returns an empty name and nothing is saved.
    if (fileName.isEmpty())
        return;
    saveImage(fileName);
}

bool AVSViewer::saveImage(const QString &fileName)
{
    // Writes m_image as PNG; on failure it warns the user and returns false.
    if (m_image.save(fileName, "PNG"))
        return true;
    MessageBoxes::warning(this, tr("Error"), tr("Couldn't save %1").arg(fileName));
    return false;
}
