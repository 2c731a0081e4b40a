#pragma once

#include <QMetaType>
#include <QString>

enum class MessageLevel
{
    Information,
    Warning,
    Error
};

// One line of a job's log with its level.
struct Message
{
    MessageLevel level = MessageLevel::Information;
    QString text;

    bool operator==(const Message &other) const { return level == other.level && text == other.text; }
};

Q_DECLARE_METATYPE(Message)
