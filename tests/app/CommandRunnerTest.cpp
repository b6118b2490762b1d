/*
 * Builds a real MainWindow over a saved list of one directory and gives a CommandRunner a remove
 * or update command before that list is loaded. Spies on the Publisher show that nothing happens
 * until loaded() arrives and that the command is then carried out exactly once. The settings and
 * the torrent manager are shared instances, so each row ends by destroying them.
 */
#include "app/CommandRunner.h"

#include "app/MainWindow.h"
#include "common/AppPaths.h"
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

#include <memory>

// Command-line actions that arrive while the saved directories are still loading act on
// them once they are loaded, never on a half-loaded list.
class CommandRunnerTest : public QObject
{
    Q_OBJECT
private slots:
    void actionsWaitForTheLoad_data();
    void actionsWaitForTheLoad();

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
    ApplicationSettings::destroyInstance();
    const QString dir = media.filePath(action);
    QVERIFY(vexo::test::writeRandomFile(dir + QLatin1String("/a.avi"), 1000, 3));
    const QString state = modelStatePath(*ApplicationSettings::instance());
    QVERIFY(QDir().mkpath(QFileInfo(state).absolutePath()));
    QVERIFY(writeModelState(state, {{dir.toLower(), dir, {}, {dir + QLatin1String("/a.avi")}}}));

    auto window = std::make_unique<MainWindow>();
    Publisher *publisher = window->publisher();
    QSignalSpy loaded(publisher, &Publisher::loaded);
    QSignalSpy removed(publisher, &Publisher::dirRemoved);
    QSignalSpy updated(publisher, &Publisher::dirUpdated);
    {
        // Refers to the window's publisher, so the inner block ends the runner before the window
        // is reset.
        CommandRunner runner(window.get(), *publisher);
        QVERIFY(!runner.isReady());
        CommandLineOptions options;
        (action == QLatin1String("remove") ? options.removeDirs : options.updateDirs) << dir;
        runner.run(options);
        // Held back: the directory is not even listed yet.
        QVERIFY(!publisher->contains(dir));
        QCOMPARE(removed.size() + updated.size(), 0);

        // Runs the event loop until the list is loaded. The counts below are read without another
        // wait, so the command must have been carried out by the time this returns.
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

    // The window goes first, and with it the publisher, so that neither outlives the shared
    // instances.
    window.reset();
    TorrentManager::destroyInstance();
    ApplicationSettings::destroyInstance();
}

VEXO_TEST_MAIN(CommandRunnerTest)
#include "CommandRunnerTest.moc"
