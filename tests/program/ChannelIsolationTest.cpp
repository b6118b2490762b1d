// Another user of the same machine against the operator's command channel: both are users
// made for the test, the operator runs the real program, the other user a small intruder
// program (ChannelIntruder.cpp). Without XDG_RUNTIME_DIR, as under su, runuser or cron,
// both share one temporary directory, open to all like /tmp.
#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "TestEnvironment.h"
#include "TestUser.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using vexo::test::ProgramRunner;
using vexo::test::TestUser;

namespace {

// What a squatter answers: a status that says all is well.
const QByteArray kForgedAnswer = R"({"exitCode":0,"output":"FORGED status\n","error":""})";

struct Stat
{
    bool exists = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

Stat statOf(const QString &path)
{
    struct stat st = {};
    Stat result;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        result = {true, st.st_uid, st.st_mode};
    return result;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class ChannelIsolationTest : public QObject
{
    Q_OBJECT
public:
    enum class Owner { Operator, Intruder };
    Q_ENUM(Owner)
    enum class Squat {
        HerServer,                 // the intruder listens where the operator's copy looks
        HerStaleLock,              // her lock of a process that ended, her leftover socket
        RootBehindOperatorsSocket, // a server of another uid behind a socket of the operator's
    };
    Q_ENUM(Squat)

private:
    // An application directory of the operator's, with ports of its own.
    struct Home
    {
        QString path;
        quint16 httpPort = 0;
    };

    Home newHome()
    {
        Home home{workspace->filePath(QStringLiteral("home-%1").arg(++count)),
                  vexo::test::freeTcpPort()};
        vexo::test::writeConfig(home.path, home.httpPort, vexo::test::freeTcpPort());
        QSettings(home.path + QLatin1String("/config.ini"), QSettings::IniFormat)
            .setValue(QStringLiteral("adminPort"), 0);
        return home;
    }

    // The operator's copy of the program in home.
    std::unique_ptr<ProgramRunner> operatorCopy(const Home &home, const QString &name)
    {
        auto program = std::make_unique<ProgramRunner>(home.path, name);
        program->setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), QString());
        program->setEnvironment(QStringLiteral("TMPDIR"), sharedTmp);
        program->separateErrors();
        program->runAs(*operatorUser);
        // The application directory and the runner's files in it are the operator's.
        for (const QString &path :
             QDir(home.path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            operatorUser->owns(home.path + QLatin1Char('/') + path);
        operatorUser->owns(home.path);
        setMode(home.path, 0700);
        return program;
    }

    // The intruder program, run as user (as root when null) in the shared environment.
    std::unique_ptr<QProcess> intruder(const TestUser *user, const Home &home,
                                       const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("TMPDIR"), sharedTmp);
        environment.insert(QStringLiteral("VEXO_HOME"), home.path);
        environment.insert(QStringLiteral("VEXO_NETWORK"), QStringLiteral("loopback"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        if (user)
            user->runs(*process);
        process->start(QStringLiteral(VEXO_CHANNEL_INTRUDER), arguments);
        return process;
    }

    // Where the operator's copy for home places its socket.
    QString operatorSocket(const Home &home)
    {
        auto where = intruder(operatorUser.get(), home, {QStringLiteral("where")});
        if (!where->waitForFinished(30000) || where->exitCode() != 0)
            return QString();
        return QString::fromLocal8Bit(where->readAllStandardOutput()).trimmed();
    }

    QTemporaryDir root;
    std::unique_ptr<QDir> workspace;
    QString sharedTmp;
    std::unique_ptr<TestUser> operatorUser;
    std::unique_ptr<TestUser> intruderUser;
    int count = 0;

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("The channel tests make two users with useradd and run the program as them: "
                  "run them as root");
        operatorUser = std::make_unique<TestUser>(QStringLiteral("vxop"));
        intruderUser = std::make_unique<TestUser>(QStringLiteral("vxin"));
        QVERIFY(operatorUser->valid());
        QVERIFY(intruderUser->valid());
        QVERIFY(root.isValid());
        QVERIFY(setMode(root.path(), 0755));
        workspace = std::make_unique<QDir>(root.path());
        sharedTmp = root.filePath(QStringLiteral("tmp"));
    }

    // A fresh shared temporary directory for every test, sticky and open to all like /tmp.
    void init()
    {
        QDir(sharedTmp).removeRecursively();
        QVERIFY(QDir().mkpath(sharedTmp));
        QVERIFY(setMode(sharedTmp, 01777));
    }

    void cleanupTestCase()
    {
        operatorUser.reset();
        intruderUser.reset();
    }

    // The lock and the socket live in a directory of the operator's own, made by the
    // program and closed to everyone else.
    void channelLivesInADirectoryOfTheUsersOwn()
    {
        const Home home = newHome();
        const QString socket = operatorSocket(home);
        QVERIFY(!socket.isEmpty());
        const QString directory = QFileInfo(socket).path();
        QVERIFY2(directory != sharedTmp, qPrintable(socket));

        auto status = operatorCopy(home, QStringLiteral("status"));
        QVERIFY(status->run({QStringLiteral("--status")}));
        QCOMPARE(status->exitCode(), 3); // no copy runs
        const Stat made = statOf(directory);
        QVERIFY(made.exists && S_ISDIR(made.mode));
        QCOMPARE(made.owner, operatorUser->uid());
        QCOMPARE(made.mode & 07777, mode_t(0700));
    }

    // A channel directory that is not the operator's alone is never used, neither by a copy
    // that hands its command line over nor by one that would run the server.
    void unsafeChannelDirectoryIsRefused_data()
    {
        QTest::addColumn<Owner>("owner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("link"); // a link to a directory of that owner and mode
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        const QStringList status{QStringLiteral("--status")};
        const QStringList server{QStringLiteral("--headless")};
        const QString foreign = QStringLiteral("belongs to another user");
        const QString open = QStringLiteral("is open to other users");
        QTest::newRow("another user's, closed")
            << Owner::Intruder << 0700 << false << status << foreign;
        QTest::newRow("another user's, open to all, server start")
            << Owner::Intruder << 0777 << false << server << foreign;
        QTest::newRow("the operator's, readable by its group")
            << Owner::Operator << 0750 << false << status << open;
        QTest::newRow("the operator's, open to all, server start")
            << Owner::Operator << 01777 << false << server << open;
        QTest::newRow("a link to a closed directory of the operator's")
            << Owner::Operator << 0700 << true << status << QStringLiteral("is not a directory");
    }
    void unsafeChannelDirectoryIsRefused()
    {
        QFETCH(Owner, owner);
        QFETCH(int, mode);
        QFETCH(bool, link);
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const TestUser &user = owner == Owner::Operator ? *operatorUser : *intruderUser;
        const Home home = newHome();
        const QString directory = QFileInfo(operatorSocket(home)).path();
        QVERIFY2(directory != sharedTmp, "the channel has no directory of its own");

        const QString made =
            link ? workspace->filePath(QStringLiteral("real-%1").arg(count)) : directory;
        QVERIFY(QDir().mkpath(made));
        QVERIFY(setMode(made, mode_t(mode)));
        QVERIFY(user.owns(made));
        if (link) {
            QVERIFY(QFile::link(made, directory));
            QVERIFY(user.owns(directory));
        }

        auto program = operatorCopy(home, QStringLiteral("refused"));
        QVERIFY2(program->run(arguments, 30000), "a refused copy ends at once");
        QCOMPARE(program->exitCode(), 4);
        const QString error = program->errorOutput();
        QVERIFY2(error.contains(directory) && error.contains(reason), qPrintable(error));
        QVERIFY(!QFileInfo::exists(home.path + QLatin1String("/metadata")));
    }

    // Whatever the other user plants where the operator's copy looks, that copy says why it
    // will not talk and ends with a failure: it never hands a command to her, never prints
    // her answer.
    void squattedChannelIsNeverTalkedTo_data()
    {
        QTest::addColumn<Squat>("squat");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        const QString foreign = QStringLiteral("belongs to another user");
        QTest::newRow("her server, --status")
            << Squat::HerServer << QStringList{QStringLiteral("--status")} << foreign;
        QTest::newRow("her server, --exit")
            << Squat::HerServer << QStringList{QStringLiteral("--exit")} << foreign;
        QTest::newRow("her server, --publish")
            << Squat::HerServer
            << QStringList{QStringLiteral("--publish"), QStringLiteral("@HOME@")} << foreign;
        QTest::newRow("her stale lock, server start")
            << Squat::HerStaleLock << QStringList{QStringLiteral("--headless")} << foreign;
        QTest::newRow("another uid's server behind the operator's socket")
            << Squat::RootBehindOperatorsSocket << QStringList{QStringLiteral("--status")}
            << QStringLiteral("runs as uid 0, not as this user");
    }
    void squattedChannelIsNeverTalkedTo()
    {
        QFETCH(Squat, squat);
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const Home home = newHome();
        arguments.replaceInStrings(QStringLiteral("@HOME@"), home.path);
        const QString socket = operatorSocket(home);
        QVERIFY(!socket.isEmpty());
        const QString report = workspace->filePath(QStringLiteral("report-%1").arg(count));
        {
            QFile file(report);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(setMode(report, 0666));

        std::unique_ptr<QProcess> squatter;
        if (squat == Squat::HerStaleLock) {
            squatter = intruder(intruderUser.get(), home, {QStringLiteral("stale"), socket});
            QVERIFY(squatter->waitForFinished(30000));
            QCOMPARE(squatter->exitCode(), 0);
        } else {
            const TestUser *as = squat == Squat::HerServer ? intruderUser.get() : nullptr;
            squatter = intruder(
                as, home,
                {QStringLiteral("squat"), socket, QString::fromUtf8(kForgedAnswer), report});
            QVERIFY(squatter->waitForReadyRead(30000));
            QCOMPARE(squatter->readAllStandardOutput(), QByteArray("ready\n"));
        }
        if (squat == Squat::RootBehindOperatorsSocket) {
            // Everything on the way looks like the operator's own, closed to all others.
            QString lock = socket;
            lock.replace(QLatin1String(".socket"), QLatin1String(".lock"));
            const QString directory = QFileInfo(socket).path();
            for (const QString &path : {directory, socket, lock}) {
                if (path == sharedTmp)
                    continue;
                QVERIFY(operatorUser->owns(path));
                QVERIFY(setMode(path, path == lock ? 0600 : 0700));
            }
        }

        auto program = operatorCopy(home, QStringLiteral("operator"));
        QVERIFY(program->run(arguments, 90000));
        const QString output = program->output();
        const QString error = program->errorOutput();
        QVERIFY2(!output.contains(QLatin1String("FORGED")), qPrintable(output));
        QVERIFY2(program->exitCode() != 0, qPrintable(output + error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(vexo::test::readAll(report), QByteArray());
        QVERIFY(!QFileInfo::exists(home.path + QLatin1String("/metadata")));
        if (squatter->state() != QProcess::NotRunning) {
            squatter->kill();
            squatter->waitForFinished(30000);
        }
    }

    // The other user cannot hand a command to the operator's running copy: the directory
    // keeps her out, and the running copy drops her connection unread even when the
    // directory and the socket were opened to everyone.
    void othersCannotReachTheRunningChannel_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::newRow("as the program made it") << false;
        QTest::newRow("directory and socket opened to all") << true;
    }
    void othersCannotReachTheRunningChannel()
    {
        QFETCH(bool, opened);
        const Home home = newHome();
        const QString socket = operatorSocket(home);
        QVERIFY(!socket.isEmpty());
        const QString directory = QFileInfo(socket).path();
        auto server = operatorCopy(home, QStringLiteral("server"));
        server->start({QStringLiteral("--headless")});
        QVERIFY2(server->waitForListening(home.httpPort), qPrintable(server->output()));
        QVERIFY(QTest::qWaitFor([&] { return statOf(socket).exists; }, 30000));
        const Stat directoryAsMade = statOf(directory);
        if (opened) {
            if (directory != sharedTmp)
                QVERIFY(setMode(directory, 0777));
            QVERIFY(setMode(socket, 0777));
        }

        auto attempt = intruder(
            intruderUser.get(), home,
            {QStringLiteral("send"), socket, QStringLiteral("vexo-source-server\n--exit")});
        QVERIFY(attempt->waitForFinished(30000));
        const QByteArray said = attempt->readAllStandardOutput();
        QVERIFY2(attempt->exitCode() != 0, said.constData());
        QVERIFY2(!server->waitForFinished(2000), qPrintable(server->output()));
        if (opened) {
            const QString refused =
                QStringLiteral("Refused a connection on the command channel from uid %1")
                    .arg(intruderUser->uid());
            QVERIFY2(
                QTest::qWaitFor([&] { return server->errorOutput().contains(refused); }, 30000),
                qPrintable(server->errorOutput()));
            QVERIFY(setMode(directory, directoryAsMade.mode & 07777));
            QVERIFY(setMode(socket, 0700));
        }

        // The operator's own copies still get through.
        auto status = operatorCopy(home, QStringLiteral("status"));
        QVERIFY(status->run({QStringLiteral("--status")}));
        QVERIFY2(status->exitCode() == 0, qPrintable(status->errorOutput()));
        server->signal(SIGTERM);
        QVERIFY(server->waitForFinished(60000));
        QCOMPARE(server->exitCode(), 0);
    }
};

VEXO_TEST_MAIN(ChannelIsolationTest)
#include "ChannelIsolationTest.moc"
