#include "cli/signal_notifier.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class TestSignalNotifier : public QObject
{
    Q_OBJECT

private slots:
    // An abort can reach a tool's process between the fork and the start of the tool, while it still
    // runs our handler: it must end that process as it would end the tool, and must not be taken
    // for a signal to the program itself.
    void signalToAChildBeforeItsTool()
    {
        SignalNotifier notifier;
        QSignalSpy received(&notifier, &SignalNotifier::received);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::raise(SIGTERM);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM, "the child ends by the signal");
        QTest::qWait(200);
        QCOMPARE(received.count(), 0);

        // The program's own signal still arrives.
        ::raise(SIGINT);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toInt(), int(SIGINT));
    }
};

QTEST_GUILESS_MAIN(TestSignalNotifier)
#include "tst_signal_notifier.moc"
