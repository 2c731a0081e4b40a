#pragma once

#include "common/message.h"

#include <QByteArray>
#include <QList>
#include <QObject>

// Keeps every message an object reports through its message(Message) signal.
class MessageRecorder
{
public:
    template <typename Sender> explicit MessageRecorder(Sender *sender)
    {
        m_connection = QObject::connect(sender, &Sender::message,
                                        [this](const Message &message) { m_messages << message; });
    }
    ~MessageRecorder() { QObject::disconnect(m_connection); }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    // The lines of one level, each ended by a line feed, as a stream would have held them.
    QByteArray text(MessageLevel level) const
    {
        QByteArray text;
        for (const Message &message : m_messages) {
            if (message.level == level)
                text += message.text.toUtf8() + '\n';
        }
        return text;
    }
    const QList<Message> &messages() const { return m_messages; }

private:
    QList<Message> m_messages;
    QMetaObject::Connection m_connection;
};
