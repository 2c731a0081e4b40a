/*
 * Records a job's warnings and errors in separate lists and announces every message, information
 * included, through posted; clear empties the lists but emits nothing.
 */
#include "common/message_sink.h"

MessageSink::MessageSink(QObject *parent) : QObject(parent)
{
    static const int registered = qRegisterMetaType<Message>();
    Q_UNUSED(registered)
}

void MessageSink::post(const Message &message)
{
    if (message.level == MessageLevel::Warning)
        m_warnings << message.text;
    else if (message.level == MessageLevel::Error)
        m_errors << message.text;
    emit posted(message);
}

void MessageSink::clear()
{
    m_warnings.clear();
    m_errors.clear();
}
