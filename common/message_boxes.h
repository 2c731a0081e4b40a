#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Every message box of the program goes through here. The widget layer installs the shower
// that opens the usual modal boxes; a handler installed instead (by a test, or a mode without
// a user) sees each box and answers it. Nothing here depends on widgets.
class MessageBoxes
{
public:
    enum class Kind
    {
        Critical,
        Information,
        Warning,
        Question,
        // An information box that can also open the folder of what it reports.
        Result,
        // Unsaved work about to be lost: Save, Discard or Cancel.
        UnsavedChanges
    };
    enum class Answer
    {
        Ok,
        Yes,
        No,
        Cancel,
        OpenFolder,
        Save,
        Discard
    };
    struct Message
    {
        Kind kind;
        QObject *parent; // the window the box belongs to, or none
        QString title;
        QString text;
    };
    using Handler = std::function<Answer(const Message &message)>;

    // A critical box with an OK button.
    static Answer critical(QObject *parent, const QString &title, const QString &text);
    // An information box with an OK button.
    static Answer information(QObject *parent, const QString &title, const QString &text);
    // A warning box with an OK button.
    static Answer warning(QObject *parent, const QString &title, const QString &text);
    // A question with Yes and No; No when nobody can answer it.
    static Answer question(QObject *parent, const QString &title, const QString &text);
    // An information box with OK and "Open folder"; Ok when nobody can answer it.
    static Answer result(QObject *parent, const QString &title, const QString &text);
    // Save, Discard or Cancel; Cancel when nobody can answer it, so that nothing is lost.
    static Answer unsavedChanges(QObject *parent, const QString &title, const QString &text);

    // Answers every box with handler instead of showing it; an empty handler shows the boxes
    // again. Returns the handler it replaces.
    static Handler setHandler(Handler handler);
    // What shows a box when no handler is installed (the widget layer's dialogs). Without one,
    // a box is answered Ok (No for a question).
    static void setShower(Handler shower);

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
    static Answer show(const Message &message);
};
