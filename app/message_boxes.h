#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// Every message box of the program goes through here. The boxes are the usual modal
// QMessageBox calls; a handler installed instead (by a test, or a mode without a user)
// sees each box and answers it.
class MessageBoxes
{
public:
    enum class Kind
    {
        Critical,
        Information,
        Warning
    };

    struct Message
    {
        Kind kind;
        QWidget *parent;
        QString title;
        QString text;
    };

    using Handler = std::function<QMessageBox::StandardButton(const Message &message)>;

    // A critical box with an OK button.
    static QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text);
    // An information box with an OK button.
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title,
                                                   const QString &text);
    // A warning box with an OK button.
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text);

    // Answers every box with handler instead of showing it; an empty handler shows the boxes
    // again. Returns the handler it replaces.
    static Handler setHandler(Handler handler);

    // Installs a handler for its own lifetime and puts the previous one back afterwards.
    class Interceptor
    {
    public:
        explicit Interceptor(Handler handler);
        ~Interceptor();
        Interceptor(const Interceptor &) = delete;
        Interceptor &operator=(const Interceptor &) = delete;

    private:
        Handler m_previous;
    };

private:
    static QMessageBox::StandardButton show(const Message &message);
};
