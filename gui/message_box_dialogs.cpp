/*
 * Shows the program's message boxes as Qt dialogs. showDialog turns a Message's kind into the
 * matching QMessageBox call and turns the button pressed back into an Answer.
 * installMessageBoxDialogs hands showDialog to MessageBoxes::setShower.
 */
#include "gui/message_box_dialogs.h"

#include "common/message_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace {

MessageBoxes::Answer showDialog(const MessageBoxes::Message &message)
{
    // A parent that is not a widget, or no parent at all, gives a dialog without a parent.
    QWidget *parent = qobject_cast<QWidget *>(message.parent);
    switch (message.kind) {
    case MessageBoxes::Kind::Critical:
        QMessageBox::critical(parent, message.title, message.text, QMessageBox::Ok);
        return MessageBoxes::Answer::Ok;
    case MessageBoxes::Kind::Warning:
        QMessageBox::warning(parent, message.title, message.text, QMessageBox::Ok);
        return MessageBoxes::Answer::Ok;
    case MessageBoxes::Kind::Question:
        // Any answer other than Yes, including closing the box, counts as No.
        return QMessageBox::question(parent, message.title, message.text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
                   ? MessageBoxes::Answer::Yes
                   : MessageBoxes::Answer::No;
    case MessageBoxes::Kind::Result: {
        QMessageBox box(QMessageBox::Information, message.title, message.text, QMessageBox::Ok, parent);
        // The extra button has the action role; a click on it is recognised by comparing
        // clickedButton with it.
        const QPushButton *openFolder = box.addButton(
            QCoreApplication::translate("MessageBoxes", "Open folder"), QMessageBox::ActionRole);
        box.exec();
        return box.clickedButton() == openFolder ? MessageBoxes::Answer::OpenFolder
                                                 : MessageBoxes::Answer::Ok;
    }
    case MessageBoxes::Kind::UnsavedChanges: {
        const QMessageBox::StandardButton button = QMessageBox::warning(
            parent, message.title, message.text,
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (button == QMessageBox::Save)
            return MessageBoxes::Answer::Save;
        return button == QMessageBox::Discard ? MessageBoxes::Answer::Discard : MessageBoxes::Answer::Cancel;
    }
    case MessageBoxes::Kind::Information:
        // Information falls through to the plain box below, which also serves any kind not listed.
        break;
    }
    QMessageBox::information(parent, message.title, message.text, QMessageBox::Ok);
    return MessageBoxes::Answer::Ok;
}

} // namespace

void installMessageBoxDialogs()
{
    MessageBoxes::setShower(showDialog);
}
