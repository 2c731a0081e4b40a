/*
 * Routes every message box through one static slot: an installed handler answers it, otherwise the
 * shower displays it, and with neither a fixed default answer is returned. Both slots are
 * function-local statics, so they exist on first use whatever the order of static initialisation.
 * The public kinds only build a Message and call show, and Interceptor pairs two setHandler calls
 * to restore the previous handler.
 */
#include "common/message_boxes.h"

#include <utility>

namespace {

MessageBoxes::Handler &currentHandler()
{
    static MessageBoxes::Handler handler;
    return handler;
}

MessageBoxes::Handler &currentShower()
{
    static MessageBoxes::Handler shower;
    return shower;
}

} // namespace

MessageBoxes::Answer MessageBoxes::critical(QObject *parent, const QString &title, const QString &text)
{
    return show({Kind::Critical, parent, title, text});
}

MessageBoxes::Answer MessageBoxes::information(QObject *parent, const QString &title, const QString &text)
{
    return show({Kind::Information, parent, title, text});
}

MessageBoxes::Answer MessageBoxes::warning(QObject *parent, const QString &title, const QString &text)
{
    return show({Kind::Warning, parent, title, text});
}

MessageBoxes::Answer MessageBoxes::question(QObject *parent, const QString &title, const QString &text)
{
    return show({Kind::Question, parent, title, text});
}

MessageBoxes::Answer MessageBoxes::result(QObject *parent, const QString &title, const QString &text)
{
    return show({Kind::Result, parent, title, text});
}

MessageBoxes::Answer MessageBoxes::unsavedChanges(QObject *parent, const QString &title, const QString &text)
{
    return show({Kind::UnsavedChanges, parent, title, text});
}

MessageBoxes::Handler MessageBoxes::setHandler(Handler handler)
{
    // Returning the old handler lets Interceptor restore it, so nested interceptors unwind in
    // reverse order.
    return std::exchange(currentHandler(), std::move(handler));
}

void MessageBoxes::setShower(Handler shower)
{
    currentShower() = std::move(shower);
}

MessageBoxes::Answer MessageBoxes::show(const Message &message)
{
    // A copy, so that a handler may replace itself while it runs.
    const Handler handler = currentHandler() ? currentHandler() : currentShower();
    if (handler)
        return handler(message);
    // With neither handler nor shower: Cancel for unsaved changes, No for a question, Ok for the
    // rest.
    if (message.kind == Kind::UnsavedChanges)
        return Answer::Cancel;
    return message.kind == Kind::Question ? Answer::No : Answer::Ok;
}

MessageBoxes::Interceptor::Interceptor(Handler handler) : m_previous(setHandler(std::move(handler))) {}

MessageBoxes::Interceptor::~Interceptor()
{
    setHandler(std::move(m_previous));
}
