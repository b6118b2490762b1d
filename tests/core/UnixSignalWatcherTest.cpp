#include "core/UnixSignalWatcher.h"

#include "TestEnvironment.h"

#include <QSignalSpy>

#include <csignal>

class UnixSignalWatcherTest : public QObject
{
    Q_OBJECT

private slots:
    // The signal reaches the GUI thread through the pipe; the handler is then back to the
    // default action, so a second signal of the same kind would end the process at once.
    void signalIsDeliveredOnceThenDefault_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("SIGTERM") << int(SIGTERM)
                                 << QStringLiteral("Catching SIGTERM, exiting cleanly");
        QTest::newRow("SIGINT") << int(SIGINT)
                                << QStringLiteral("Catching SIGINT, exiting cleanly");
    }
    void signalIsDeliveredOnceThenDefault()
    {
        QFETCH(int, signalNumber);
        QFETCH(QString, logLine);
        UnixSignalWatcher watcher;
        QVERIFY(watcher.watch(signalNumber));
        QSignalSpy caught(&watcher, &UnixSignalWatcher::caught);

        QTest::ignoreMessage(QtInfoMsg, qPrintable(logLine));
        QCOMPARE(::raise(signalNumber), 0);
        QTRY_COMPARE_WITH_TIMEOUT(caught.count(), 1, 10000);
        QCOMPARE(caught.at(0).at(0).toInt(), signalNumber);

        struct sigaction action;
        QCOMPARE(::sigaction(signalNumber, nullptr, &action), 0);
        QVERIFY(action.sa_handler == SIG_DFL);
    }

    void destroyingTheWatcherRestoresTheDefault()
    {
        {
            UnixSignalWatcher watcher;
            QVERIFY(watcher.watch(SIGTERM));
            struct sigaction action;
            QCOMPARE(::sigaction(SIGTERM, nullptr, &action), 0);
            QVERIFY(action.sa_handler != SIG_DFL);
        }
        struct sigaction action;
        QCOMPARE(::sigaction(SIGTERM, nullptr, &action), 0);
        QVERIFY(action.sa_handler == SIG_DFL);
    }
};

VEXO_TEST_MAIN(UnixSignalWatcherTest)
#include "UnixSignalWatcherTest.moc"
