#include "core/CommandRunner.h"

#include "common/AppPaths.h"
#include "core/SingleInstanceReply.h"
#include "core/SourceServer.h"
#include "publish/ModelState.h"
#include "publish/Publisher.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"

#include "AppTestSupport.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

// Command-line actions that arrive while the saved directories are still loading act on
// them once they are loaded, never on a half-loaded list.
class CommandRunnerTest : public QObject
{
    Q_OBJECT
private slots:
    void actionsWaitForTheLoad_data();
    void actionsWaitForTheLoad();
    void exitRequests_data();
    void exitRequests();

private:
    QTemporaryDir media;
};

void CommandRunnerTest::actionsWaitForTheLoad_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("remove") << QStringLiteral("remove");
    QTest::newRow("update") << QStringLiteral("update");
}

void CommandRunnerTest::actionsWaitForTheLoad()
{
    QFETCH(QString, action);
    vexo::test::writeConfig(applicationDir(), vexo::test::freeTcpPort(), vexo::test::freeTcpPort());
    const QString dir = media.filePath(action);
    QVERIFY(vexo::test::writeRandomFile(dir + QLatin1String("/a.avi"), 1000, 3));
    auto server = std::make_unique<SourceServer>();
    const QString state = modelStatePath(server->settings());
    QVERIFY(QDir().mkpath(QFileInfo(state).absolutePath()));
    QVERIFY(writeModelState(state, {{dir.toLower(), dir, {}, {dir + QLatin1String("/a.avi")}}}));

    Publisher *publisher = &server->publisher();
    QSignalSpy loaded(publisher, &Publisher::loaded);
    QSignalSpy removed(publisher, &Publisher::dirRemoved);
    QSignalSpy updated(publisher, &Publisher::dirUpdated);
    {
        CommandRunner runner(*publisher);
        QVERIFY(!runner.isReady());
        CommandLineOptions options;
        (action == QLatin1String("remove") ? options.removeDirs : options.updateDirs) << dir;
        runner.run(options);
        // Held back: the directory is not even listed yet.
        QVERIFY(!publisher->contains(dir));
        QCOMPARE(removed.size() + updated.size(), 0);

        QVERIFY(loaded.wait(60000));
        QVERIFY(runner.isReady());
    }
    if (action == QLatin1String("remove")) {
        QCOMPARE(removed.size(), 1);
        QVERIFY(!publisher->contains(dir));
        QVERIFY(readModelState(state).isEmpty());
    } else {
        QCOMPARE(updated.size(), 1);
        QVERIFY(publisher->contains(dir));
        QCOMPARE(publisher->fileCount(), 1);
    }

    server.reset();
}

void CommandRunnerTest::exitRequests_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<bool>("quits");

    QTest::newRow("short form") << "-exit" << true;
    QTest::newRow("long form") << "--exit" << true;
    QTest::newRow("among other arguments") << "/usr/bin/vexo\n-exit\n--home=/x" << true;
    QTest::newRow("path holding the text") << "/usr/bin/vexo\n/media/my-exit/movie.mkv" << false;
    QTest::newRow("longer argument") << "-exit-now" << false;
    QTest::newRow("other case") << "-EXIT" << false;
    QTest::newRow("nothing") << "" << false;
}

// A forwarded command line ends the program only when it asks for exactly that.
void CommandRunnerTest::exitRequests()
{
    QFETCH(QString, args);
    QFETCH(bool, quits);

    vexo::test::writeConfig(applicationDir(), vexo::test::freeTcpPort(), vexo::test::freeTcpPort());
    SourceServer server;
    CommandRunner runner(server.publisher());
    QSignalSpy wanted(&runner, &CommandRunner::windowWanted);
    // Runs the application's own event loop: the request ends it with 0, otherwise the next
    // queued call ends it with 42.
    QObject guard;
    QTimer::singleShot(0, &guard, [&] {
        runner.remoteRequest(args, SingleInstanceReply());
        QTimer::singleShot(0, &guard, [] { QCoreApplication::exit(42); });
    });
    QCOMPARE(QCoreApplication::exec(), quits ? 0 : 42);
    // A hidden window is brought back for anything but an exit request.
    QCOMPARE(wanted.size(), quits ? 0 : 1);
}

VEXO_TEST_MAIN(CommandRunnerTest)
#include "CommandRunnerTest.moc"
