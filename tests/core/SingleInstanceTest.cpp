#include "core/SingleInstance.h"

#include "TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <thread>

// The running copy must answer on the GUI thread while a second copy blocks in sendMessage,
// so the second copy runs on a thread of its own, as it would in its own process.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    // A fresh scope per test, so that every test has its own lock and socket.
    QString newScope() { return QStringLiteral("%1/%2").arg(scopeRoot.path()).arg(++scopeCount); }

    // Runs a second copy on a thread: true when it found the running copy and its message
    // was received.
    bool sendFromSecondCopy(const QString &scope, const QString &message, int timeout = 5000)
    {
        std::atomic<int> result{-1};
        std::thread sender([&] {
            SingleInstance second(QStringLiteral("vorlane"), scope);
            result = second.isRunning() && second.sendMessage(message, timeout) ? 1 : 0;
        });
        // The sender gives up on its own time limit, so the join below always ends.
        const bool answered = QTest::qWaitFor([&] { return result.load() >= 0; }, 30000);
        sender.join();
        return answered && result.load() == 1;
    }

    // Whether a second copy's message reaches `first` intact.
    bool delivered(SingleInstance &first, const QString &scope, const QString &message)
    {
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        return sendFromSecondCopy(scope, message) &&
               QTest::qWaitFor([&] { return received.count() > 0; }, 10000) &&
               received.count() == 1 && received.at(0).at(0).toString() == message;
    }

    QTemporaryDir scopeRoot;
    int scopeCount = 0;

public:
    enum class Answering { AtOnce, Later, Never, KeptUnanswered };
    Q_ENUM(Answering)
private:
private slots:
    void secondCopyHandsItsMessageOver_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("program path alone") << QStringLiteral("/usr/bin/vexo-source-server");
        QTest::newRow("several lines")
            << QStringLiteral("/bin/vexo\n--publish\n/media/Films mit Ü\n-exit");
        QTest::newRow("empty") << QString();
        QTest::newRow("large") << QString(200000, QLatin1Char('x'));
    }
    void secondCopyHandsItsMessageOver()
    {
        QFETCH(QString, message);
        const QString scope = newScope();
        SingleInstance first(QStringLiteral("vorlane"), scope);
        QVERIFY(!first.isRunning());
        QVERIFY(!first.isRunning()); // asking again keeps the instance
        QVERIFY(delivered(first, scope, message));
    }

    void copiesOfOtherScopesOrIdsAreIndependent()
    {
        const QString scope = newScope();
        SingleInstance first(QStringLiteral("vorlane"), scope);
        QVERIFY(!first.isRunning());
        SingleInstance otherScope(QStringLiteral("vorlane"), newScope());
        QVERIFY(!otherScope.isRunning());
        SingleInstance otherId(QStringLiteral("other"), scope);
        QVERIFY(!otherId.isRunning());
        QVERIFY(first.serverName() != otherScope.serverName());
    }

    void theRunningCopyCannotSendToItself()
    {
        SingleInstance first(QStringLiteral("vorlane"), newScope());
        QVERIFY(!first.isRunning());
        QVERIFY(!first.sendMessage(QStringLiteral("hello"), 200));
    }

    void aCopyThatEndedLeavesTheInstanceFree()
    {
        const QString scope = newScope();
        {
            SingleInstance first(QStringLiteral("vorlane"), scope);
            QVERIFY(!first.isRunning());
        }
        SingleInstance next(QStringLiteral("vorlane"), scope);
        QVERIFY(!next.isRunning());
        QVERIFY(delivered(next, scope, QStringLiteral("again")));
    }

    // A copy that only asks leaves a free instance free: a copy that starts meanwhile takes
    // it and is found by the next question.
    void askingLeavesAFreeInstanceFree()
    {
        const QString scope = newScope();
        SingleInstance asker(QStringLiteral("vorlane"), scope);
        QVERIFY(!asker.otherCopyRuns());
        QVERIFY(!QFileInfo::exists(asker.serverName()));
        SingleInstance first(QStringLiteral("vorlane"), scope);
        QVERIFY(!first.isRunning());
        QVERIFY(asker.otherCopyRuns());
        QVERIFY(delivered(first, scope, QStringLiteral("status?")));
        // The running copy itself is no other copy.
        QVERIFY(!first.otherCopyRuns());
    }

    // A copy that crashed leaves its lock file (naming a dead process) and its socket file.
    void staleLockAndSocketAreTakenOver()
    {
        const QString scope = newScope();
        SingleInstance probe(QStringLiteral("vorlane"), scope);
        const QString socketPath = probe.serverName();
        QString lockPath = socketPath;
        lockPath.replace(QLatin1String(".socket"), QLatin1String(".lock"));

        QProcess dead;
        dead.start(QStringLiteral("/bin/true"));
        QVERIFY(dead.waitForStarted(30000));
        const qint64 deadPid = dead.processId();
        QVERIFY(dead.waitForFinished(30000));
        // A lock file exactly as this process writes it, but naming the dead process.
        QByteArray content;
        {
            QLockFile own(lockPath);
            QVERIFY(own.tryLock(0));
            content = vexo::test::readAll(lockPath);
        }
        const int firstLineEnd = int(content.indexOf('\n'));
        QVERIFY(firstLineEnd > 0);
        content.replace(0, firstLineEnd, QByteArray::number(deadPid));
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(content);
        lock.close();
        QFile socketLeftover(socketPath);
        QVERIFY(socketLeftover.open(QIODevice::WriteOnly));
        socketLeftover.close();

        QVERIFY(!probe.isRunning());
        QVERIFY(delivered(probe, scope, QStringLiteral("after a crash")));
    }

    // A copy killed between creating its lock file and writing it leaves the file empty or
    // cut short, naming no process: the next copy must still start.
    void unwrittenLockOfADeadCopyIsTakenOver_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << QByteArray("12");
    }

    void unwrittenLockOfADeadCopyIsTakenOver()
    {
        QFETCH(QByteArray, content);
        const QString scope = newScope();
        SingleInstance probe(QStringLiteral("vorlane"), scope);
        QString lockPath = probe.serverName();
        lockPath.replace(QLatin1String(".socket"), QLatin1String(".lock"));
        QVERIFY(!probe.otherCopyRuns()); // makes the channel's directory
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(content);
        lock.close();
        const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-60);
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(past, QFileDevice::FileModificationTime));
        lock.close();

        QVERIFY(!probe.otherCopyRuns());
        QVERIFY(!probe.isRunning());
        QVERIFY(delivered(probe, scope, QStringLiteral("after an unwritten lock")));
    }

    void sendingFailsWhenNobodyAnswers()
    {
        const QString scope = newScope();
        // The lock is held, but nobody listens: the send gives up at its time limit.
        SingleInstance probe(QStringLiteral("vorlane"), scope);
        QString lockPath = probe.serverName();
        lockPath.replace(QLatin1String(".socket"), QLatin1String(".lock"));
        QLockFile held(lockPath);
        QVERIFY(held.tryLock(0));
        QVERIFY(probe.isRunning());
        QVERIFY(!probe.sendMessage(QStringLiteral("anyone?"), 300));
    }

    // A sender that asks for an answer gets what the running copy sends, whenever it sends
    // it; a reply nobody keeps reads as a plain receipt.
    void requestsAreAnswered_data()
    {
        QTest::addColumn<Answering>("answering");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<SingleInstance::Outcome>("outcome");
        QTest::newRow("at once") << Answering::AtOnce << QByteArray("{\"exitCode\":0}")
                                 << SingleInstance::Outcome::Answered;
        QTest::newRow("later, large")
            << Answering::Later << QByteArray(3000000, 'y') << SingleInstance::Outcome::Answered;
        QTest::newRow("empty answer")
            << Answering::AtOnce << QByteArray() << SingleInstance::Outcome::Answered;
        QTest::newRow("reply not kept")
            << Answering::Never << QByteArray() << SingleInstance::Outcome::Acknowledged;
        QTest::newRow("reply kept, never sent")
            << Answering::KeptUnanswered << QByteArray() << SingleInstance::Outcome::AnswerTimedOut;
    }
    void requestsAreAnswered()
    {
        QFETCH(Answering, answering);
        QFETCH(QByteArray, answer);
        QFETCH(SingleInstance::Outcome, outcome);
        const QString scope = newScope();
        SingleInstance first(QStringLiteral("vorlane"), scope);
        QVERIFY(!first.isRunning());
        QList<SingleInstanceReply> kept;
        QString received;
        connect(&first, &SingleInstance::requestReceived, this,
                [&](const QString &message, const SingleInstanceReply &reply) {
                    received = message;
                    if (answering == Answering::AtOnce)
                        reply.send(answer);
                    else if (answering == Answering::Later)
                        QTimer::singleShot(200, this, [reply, answer] { reply.send(answer); });
                    else if (answering == Answering::KeptUnanswered)
                        kept.append(reply);
                });

        std::atomic<int> result{-1};
        QByteArray got;
        std::thread sender([&] {
            SingleInstance second(QStringLiteral("vorlane"), scope);
            if (!second.isRunning()) {
                result = 100;
                return;
            }
            const int answerTimeout = answering == Answering::KeptUnanswered ? 300 : 20000;
            result = int(second.request(QStringLiteral("question"), 5000, answerTimeout, &got));
        });
        const bool ended = QTest::qWaitFor([&] { return result.load() >= 0; }, 60000);
        sender.join();
        QVERIFY(ended);
        QCOMPARE(SingleInstance::Outcome(result.load()), outcome);
        QCOMPARE(received, QStringLiteral("question"));
        QCOMPARE(got, outcome == SingleInstance::Outcome::Answered ? answer : QByteArray());
        // An answer to a sender that gave up goes nowhere.
        for (const SingleInstanceReply &reply : std::as_const(kept))
            reply.send("late");
    }

    // Garbage and oversized frames from a local client are dropped; the next copy still
    // gets through.
    void malformedClientsAreDropped_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("oversized length") << QByteArray("\x7f\xff\xff\xff", 4);
        QTest::newRow("truncated") << QByteArray("\x00\x00\x00\x10"
                                                 "abc",
                                                 7);
    }
    void malformedClientsAreDropped()
    {
        QFETCH(QByteArray, frame);
        const QString scope = newScope();
        SingleInstance first(QStringLiteral("vorlane"), scope);
        QVERIFY(!first.isRunning());

        QLocalSocket rogue;
        rogue.connectToServer(first.serverName());
        QVERIFY(rogue.waitForConnected(5000));
        rogue.write(frame);
        rogue.flush();
        QVERIFY(delivered(first, scope, QStringLiteral("fine")));
    }
};

VEXO_TEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
