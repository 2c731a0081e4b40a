/*
 * Tests the drag-and-drop button by feeding it synthetic drag-enter and drop events that carry
 * file URLs, then watching its droppedInput signal and its text. Drops are expected to be refused
 * until acceptDrops(true) is called. After that, a drop whose first URL is a local file emits that
 * file's path once and shows it as the button's text. A non-local first URL or an empty list is
 * refused with no signal.
 */
#include "app/drop_push_button.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <QtTest>

class TestDropPushButton : public QObject
{
    Q_OBJECT

private:
    // The events go straight to the button's handlers: QApplication would route a drop to the
    // target of the last accepted drag enter, which is state shared between tests.
    // Returns whether the button accepted the event.
    static bool drop(DropPushButton &button, const QList<QUrl> &urls)
    {
        // The mime data is on the stack and outlives the event, which only keeps a pointer to it.
        QMimeData data;
        data.setUrls(urls);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // A QEvent starts out accepted, so it is cleared first; otherwise a button that ignored
        // the drop would still seem to accept it.
        event.setAccepted(false);
        // QObject::event is public while the widget's override is protected; the virtual call
        // still reaches the button's own handling.
        static_cast<QObject &>(button).event(&event);
        return event.isAccepted();
    }
    static bool dragEnter(DropPushButton &button)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/films/a.mkv")});
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        static_cast<QObject &>(button).event(&event);
        return event.isAccepted();
    }

private slots:
    void dropsAreOffUntilAccepted()
    {
        DropPushButton button;
        button.setText("Open Source");
        QSignalSpy dropped(&button, &DropPushButton::droppedInput);
        // A new button refuses drops: drag enter and drop both stay unaccepted, nothing is emitted
        // and the text is kept.
        QVERIFY(!button.acceptDrops());
        QVERIFY(!dragEnter(button));
        QVERIFY(!drop(button, {QUrl::fromLocalFile("/films/a.mkv")}));
        QCOMPARE(dropped.count(), 0);
        QCOMPARE(button.text(), QStringLiteral("Open Source"));

        button.acceptDrops(true);
        QVERIFY(button.acceptDrops());
        QVERIFY(dragEnter(button));
        // Switching drops off again takes effect at once for the next drag enter.
        button.acceptDrops(false);
        QVERIFY(!button.acceptDrops());
        QVERIFY(!dragEnter(button));
    }

    void firstFileCounts()
    {
        DropPushButton button;
        button.acceptDrops(true);
        QSignalSpy dropped(&button, &DropPushButton::droppedInput);
        // Two local files are dropped; only the first one counts, and the space in its name is
        // kept as it is.
        QVERIFY(drop(button, {QUrl::fromLocalFile("/films/first movie.mkv"),
                              QUrl::fromLocalFile("/films/second.mkv")}));
        QCOMPARE(dropped.count(), 1);
        // This is the first emission's first argument: the plain local path, not the URL form.
        QCOMPARE(dropped.first().first().toString(), QStringLiteral("/films/first movie.mkv"));
        QCOMPARE(button.text(), QStringLiteral("/films/first movie.mkv"));
    }

    void noFileNoSignal_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::newRow("web address") << QList<QUrl>{QUrl("https://example.org/a.mkv")};
        // A local file second in the list does not help, because only the first URL is looked at.
        QTest::newRow("web address first")
            << QList<QUrl>{QUrl("https://example.org/a.mkv"), QUrl::fromLocalFile("/films/b.mkv")};
        QTest::newRow("no urls") << QList<QUrl>();
    }
    void noFileNoSignal()
    {
        QFETCH(QList<QUrl>, urls);
        DropPushButton button;
        button.setText("Open Source");
        button.acceptDrops(true);
        QSignalSpy dropped(&button, &DropPushButton::droppedInput);
        // A refused drop leaves the event unaccepted, emits nothing and keeps the text.
        QVERIFY(!drop(button, urls));
        QCOMPARE(dropped.count(), 0);
        QCOMPARE(button.text(), QStringLiteral("Open Source"));
    }

    void anyFileTypePasses()
    {
        // The window judges the ending; the button passes every local file on.
        DropPushButton button;
        button.acceptDrops(true);
        QSignalSpy dropped(&button, &DropPushButton::droppedInput);
        QVERIFY(drop(button, {QUrl::fromLocalFile("/films/a.MKV")}));
        QCOMPARE(dropped.first().first().toString(), QStringLiteral("/films/a.MKV"));
    }
};

// QTEST_MAIN creates a QApplication, which the widget needs.
QTEST_MAIN(TestDropPushButton)
#include "tst_drop_push_button.moc"
