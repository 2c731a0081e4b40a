#pragma once

#include "common/message.h"

#include <QList>
#include <QObject>
#include <QStringList>

// Where every message of a job goes: one place with levels, observed by the window's log and
// by the command line's printer. Warnings and errors are also kept apart for the job's result.
class MessageSink : public QObject
{
    Q_OBJECT

public:
    explicit MessageSink(QObject *parent = nullptr);

    void information(const QString &text) { post({MessageLevel::Information, text}); }
    void warning(const QString &text) { post({MessageLevel::Warning, text}); }
    void error(const QString &text) { post({MessageLevel::Error, text}); }
    void post(const Message &message);

    QStringList warnings() const { return m_warnings; }
    QStringList errors() const { return m_errors; }
    void clear();

signals:
    void posted(const Message &message);

private:
    QStringList m_warnings;
    QStringList m_errors;
};
