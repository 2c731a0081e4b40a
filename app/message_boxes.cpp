/*
 * Routes the three kinds of message box through one shared handler. critical, information and
 * warning each pack their arguments into a Message for show. show passes it to the installed
 * handler if there is one; otherwise it opens the matching modal QMessageBox with a single OK
 * button. setHandler swaps the handler and returns the old one, and Interceptor builds on that to
 * install a handler for a scope.
 */
#include "app/message_boxes.h"

#include <utility>

namespace {

MessageBoxes::Handler &currentHandler()
{
    // A function-local static, created on first use and empty until setHandler fills it.
    static MessageBoxes::Handler handler;
    return handler;
}

} // namespace

QMessageBox::StandardButton MessageBoxes::critical(QWidget *parent, const QString &title, const QString &text)
{
    return show({Kind::Critical, parent, title, text});
}

QMessageBox::StandardButton MessageBoxes::information(QWidget *parent, const QString &title,
                                                      const QString &text)
{
    return show({Kind::Information, parent, title, text});
}

QMessageBox::StandardButton MessageBoxes::warning(QWidget *parent, const QString &title, const QString &text)
{
    return show({Kind::Warning, parent, title, text});
}

MessageBoxes::Handler MessageBoxes::setHandler(Handler handler)
{
    return std::exchange(currentHandler(), std::move(handler));
}

QMessageBox::StandardButton MessageBoxes::show(const Message &message)
{
    // A copy, so that a handler may replace itself while it runs.
    const Handler handler = currentHandler();
    if (handler)
        return handler(message);
    if (message.kind == Kind::Critical)
        return QMessageBox::critical(message.parent, message.title, message.text, QMessageBox::Ok);
    if (message.kind == Kind::Warning)
        return QMessageBox::warning(message.parent, message.title, message.text, QMessageBox::Ok);
    return QMessageBox::information(message.parent, message.title, message.text, QMessageBox::Ok);
}

MessageBoxes::Interceptor::Interceptor(Handler handler) : m_previous(setHandler(std::move(handler))) {}

// This restores whatever was installed at construction, so nested Interceptors must be destroyed
// in reverse order or an outer handler comes back too early.
MessageBoxes::Interceptor::~Interceptor()
{
    setHandler(std::move(m_previous));
}
