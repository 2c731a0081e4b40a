#pragma once

#include "common/message_boxes.h"

#include <QList>

// Answers every message box of the program while it lives and keeps what was asked.
class MessageBoxRecorder
{
public:
    explicit MessageBoxRecorder(MessageBoxes::Answer answer = MessageBoxes::Answer::Ok)
        : m_interceptor([this, answer](const MessageBoxes::Message &message) {
              m_messages << message;
              return answer;
          })
    {
    }

    const QList<MessageBoxes::Message> &messages() const { return m_messages; }
    int count() const { return m_messages.count(); }
    void clear() { m_messages.clear(); }

private:
    QList<MessageBoxes::Message> m_messages;
    MessageBoxes::Interceptor m_interceptor;
};
