/*
 * Exercises the main window as an operator would: choosing tree nodes, clicking buttons, opening
 * menus and reading labels, with real publishing and HTTP requests underneath. One SourceServer
 * and one MainWindow are created in initTestCase and shared, so the tests form a sequence: a
 * service stopped by one is restarted by the next, and a directory published by one is counted,
 * streamed from and finally deleted by later ones. Reordering them, or running one alone, can make
 * them fail. Menus and dialogs block their caller, so helpers answer them from timers. The closing
 * tests end the event loop, destroy the window and open a second one on an occupied port.
 */
#include "window/MainWindow.h"
#include "core/ServerStatus.h"
#include "core/SourceServer.h"

#include "AppTestSupport.h"
#include "TestEnvironment.h"
#include "WindowTour.h"
#include "common/AppPaths.h"
#include "http/TcpServerThread.h"
#include "publish/FileTreeModel.h"
#include "publish/Publisher.h"
#include "publish/TorrentCreatorThread.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"
#include "window/TrayStatus.h"
#include "window/monitor/StatusInfoDialog.h"
#include "window/publish/FileManagerDialog.h"
#include "window/publish/NewPublicDialog.h"
#include "window/settings/OptionsDialog.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Finds a descendant by object name and returns null if there is none of type T. Most callers use
// the result unchecked, so renaming an object in the window means renaming it here.
template <typename T> T *child(const QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

// Runs `open`, which may open a modal popup menu. While the menu is up, `answer` gets it
// (and may trigger one of its actions); the menu is then closed. Returns the texts of the
// menu's entries (separators as empty texts), or an empty list when no menu opened.
QStringList runMenu(const std::function<void()> &open,
                    const std::function<void(QMenu *)> &answer = {})
{
    QStringList texts;
    // A popup menu runs its own event loop inside open(), so code after that call waits until the
    // menu is gone. The timer keeps firing in the nested loop and is what reads and closes the
    // menu.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped before anything else, so that a further tick cannot handle the menu twice while
        // answer runs.
        probe.stop();
        for (const QAction *action : menu->actions())
            texts << (action->isSeparator() ? QString() : action->text());
        // The menu is closed before answer gets it. Its actions can still be triggered, and their
        // effects then take place with no popup in the way.
        menu->close();
        if (answer)
            answer(menu);
    });
    probe.start(10);
    open();
    // If open() returned without showing a menu, texts is still empty, and the probe ends with
    // this scope.
    return texts;
}

// Answers the directory chooser with `dir` as soon as it is up.
class ChooserAnswer : public QObject
{
public:
    // Polls every 20 ms, because the chooser's modal loop blocks the code that opened it. The
    // object has to exist before the click that opens the chooser and stay alive until that click
    // returns.
    explicit ChooserAnswer(const QString &dir)
    {
        connect(&timer, &QTimer::timeout, this, [this, dir] {
            auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!chooser)
                return;
            timer.stop();
            chooser->setDirectory(dir);
            // accept() is protected in QFileDialog but public in QDialog, hence the cast; the call
            // still reaches QFileDialog's version.
            static_cast<QDialog *>(chooser)->accept();
        });
        timer.start(20);
    }

private:
    QTimer timer;
};

} // namespace

// The real window with its real engine, HTTP server and pages, on ports of its own.
class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    // Walks down the tree one level per text, taking the first row that matches, and returns an
    // invalid index as soon as a level has no match. The texts compared are those the tree shows
    // now, so nodes looked up by English names must be found before another language is installed.
    QModelIndex node(const QStringList &path) const
    {
        const QAbstractItemModel *model = view()->model();
        QModelIndex index;
        for (const QString &text : path) {
            QModelIndex found;
            for (int row = 0; row < model->rowCount(index); ++row) {
                if (model->index(row, 0, index).data(Qt::EditRole).toString() == text) {
                    found = model->index(row, 0, index);
                    break;
                }
            }
            if (!found.isValid())
                return QModelIndex();
            index = found;
        }
        return index;
    }
    QTreeView *view() const { return child<QTreeView>(window.get(), "navigationView"); }
    QStackedWidget *pages() const { return child<QStackedWidget>(window.get(), "pages"); }
    QString currentPageTitle() const { return pages()->currentWidget()->windowTitle(); }
    QAction *action(const char *name) const { return child<QAction>(window.get(), name); }
    // One of the window's parts (its menus, its tray), by name.
    QObject *part(const char *name) const { return child<QObject>(window.get(), name); }
    // Makes the node current and selected in one step, replacing the earlier selection, as a click
    // on it would.
    void select(const QModelIndex &index)
    {
        view()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    // The menu depends on the selected node, so select() has to come first. The result is an empty
    // list when the node offers no menu.
    QStringList openDirectoryMenu(const std::function<void(QMenu *)> &answer = {})
    {
        return runMenu(
            [this] {
                // QVERIFY leaves just this lambda on failure; the failure is recorded, and runMenu
                // then returns an empty list.
                QVERIFY(QMetaObject::invokeMethod(part("windowMenus"), "showDirManagerMenu",
                                                  Q_ARG(QPoint, QPoint(5, 5))));
            },
            answer);
    }
    // Goes through the page's own widgets and its Apply button, so the values take the same way as
    // an operator's. Both values are set on each call: to change one, pass the current value of
    // the other.
    void applyOptions(int port, int uploadLimit)
    {
        auto *options = window->findChild<OptionsDialog *>();
        child<QRadioButton>(options, "domainNameRadioButton")->setChecked(true);
        child<QLineEdit>(options, "domainNameLineEdit")->setText(QStringLiteral("vexo.example"));
        child<QSpinBox>(options, "portSpinBox")->setValue(port);
        child<QSpinBox>(options, "singleFileUploadLimitSpinBox")->setValue(uploadLimit);
        child<QPushButton>(options, "applyButton")->click();
    }
    // The core with its services started, and the window over it.
    void openWindow()
    {
        // The window keeps working with the server it is given, so the server is created and
        // started first.
        server = std::make_unique<SourceServer>();
        server->start();
        window = std::make_unique<MainWindow>(*server);
    }
    void destroyWindow()
    {
        // The reverse of openWindow(): the window uses the server and has to go before it.
        window.reset();
        server.reset();
    }

    // Declared before window, so that it is also destroyed after it if cleanup does not run.
    std::unique_ptr<SourceServer> server;
    std::unique_ptr<MainWindow> window;
    // The port the service uses at the moment. The test that changes the port updates it, and
    // later requests rely on that.
    quint16 httpPort = 0;
    // Holds the directories that the tests publish. Those of one test are still used by later
    // ones, so it lives as long as the test object.
    QTemporaryDir media;
    // Set by publishingFromTheNewPublicationPageAddsAndSelectsItsNode and used until
    // deletingAPublishedDirectoryRemovesItsNode takes the directory away.
    QString publishedDir;
    // The published movie's path on the HTTP server.
    QByteArray servedMovie;

private slots:
    void initTestCase()
    {
        httpPort = vexo::test::freeTcpPort();
        // Written before the window and its server exist, because the ports have to be in place
        // when the services start.
        vexo::test::writeConfig(applicationDir(), httpPort, vexo::test::freeTcpPort());
        openWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase() { destroyWindow(); }

    void frameIsBuiltInOrder()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("VEXO Source Server1.2.1"));
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("VEXO Source Server"));

        // The order is that of the page stack. nodesShowTheirPagesAfterTheLanguageChanged relies
        // on it when it names pages by index, such as 3 for "Export links".
        const QStringList titles = {
            QStringLiteral("Status information"),    QStringLiteral("New public Directory"),
            QStringLiteral("Public Directory List"), QStringLiteral("Export links"),
            QStringLiteral("User requests files"),   QStringLiteral("Downloading files"),
            QStringLiteral("Online users"),          QStringLiteral("Options")};
        QCOMPARE(pages()->count(), titles.size());
        for (int i = 0; i < titles.size(); ++i)
            QCOMPARE(pages()->widget(i)->windowTitle(), titles.at(i));
        // At the start the first page is shown although no tree node is selected.
        QCOMPARE(pages()->currentIndex(), 0);
        QVERIFY(!view()->selectionModel()->hasSelection());

        const QList<QMenu *> menus = window->menuBar()->findChildren<QMenu *>();
        QMenu *control = nullptr;
        for (QMenu *menu : menus) {
            if (menu->title() == QStringLiteral("Control"))
                control = menu;
        }
        QVERIFY(control);
        // A separator has an empty text, so it appears in the list as the empty string before
        // "Exit".
        QStringList entries;
        for (const QAction *entry : control->actions())
            entries << entry->text();
        QCOMPARE(entries,
                 (QStringList{QStringLiteral("Start service"), QStringLiteral("Stop service"),
                              QString(), QStringLiteral("Exit")}));
    }

    void navigationTreeHasEveryNodeWithAnIcon_data()
    {
        QTest::addColumn<QStringList>("path");
        QTest::newRow("status") << QStringList{QStringLiteral("Status information")};
        QTest::newRow("new") << QStringList{QStringLiteral("Directory management"),
                                            QStringLiteral("New public Directory")};
        QTest::newRow("list") << QStringList{QStringLiteral("Directory management"),
                                             QStringLiteral("Public Directory List")};
        QTest::newRow("export") << QStringList{QStringLiteral("Export links")};
        QTest::newRow("requests") << QStringList{QStringLiteral("Online management"),
                                                 QStringLiteral("User requests files")};
        QTest::newRow("downloading") << QStringList{QStringLiteral("Online management"),
                                                    QStringLiteral("Downloading files")};
        QTest::newRow("users") << QStringList{QStringLiteral("Online management"),
                                              QStringLiteral("Online users")};
        QTest::newRow("options") << QStringList{QStringLiteral("Options")};
        QTest::newRow("help") << QStringList{QStringLiteral("Help")};
    }
    void navigationTreeHasEveryNodeWithAnIcon()
    {
        QFETCH(QStringList, path);
        const QModelIndex index = node(path);
        QVERIFY(index.isValid());
        // A node inside a group must be visible without a click, so its group has to be expanded.
        // Top-level nodes have an invalid parent and are exempt.
        QVERIFY(view()->isExpanded(index.parent()) || !index.parent().isValid());
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        QVERIFY(!icon.isNull());
        // An icon made from a missing image file is not null by itself; asking for a pixmap shows
        // whether there is a picture behind it.
        QVERIFY(!icon.pixmap(16).isNull());
    }

    void selectingANodeShowsItsPage_data()
    {
        QTest::addColumn<QStringList>("path");
        // Empty: the page stays as it was.
        QTest::addColumn<QString>("page");
        const QString unchanged;
        QTest::newRow("options") << QStringList{QStringLiteral("Options")}
                                 << QStringLiteral("Options");
        QTest::newRow("status") << QStringList{QStringLiteral("Status information")}
                                << QStringLiteral("Status information");
        QTest::newRow("new") << QStringList{QStringLiteral("Directory management"),
                                            QStringLiteral("New public Directory")}
                             << QStringLiteral("New public Directory");
        QTest::newRow("list") << QStringList{QStringLiteral("Directory management"),
                                             QStringLiteral("Public Directory List")}
                              << QStringLiteral("Public Directory List");
        QTest::newRow("export") << QStringList{QStringLiteral("Export links")}
                                << QStringLiteral("Export links");
        QTest::newRow("requests") << QStringList{QStringLiteral("Online management"),
                                                 QStringLiteral("User requests files")}
                                  << QStringLiteral("User requests files");
        QTest::newRow("downloading")
            << QStringList{QStringLiteral("Online management"), QStringLiteral("Downloading files")}
            << QStringLiteral("Downloading files");
        QTest::newRow("users") << QStringList{QStringLiteral("Online management"),
                                              QStringLiteral("Online users")}
                               << QStringLiteral("Online users");
        // Group nodes and "Help" have no page of their own, so the page chosen before stays in
        // view.
        QTest::newRow("directory group")
            << QStringList{QStringLiteral("Directory management")} << unchanged;
        QTest::newRow("online group")
            << QStringList{QStringLiteral("Online management")} << unchanged;
        QTest::newRow("help") << QStringList{QStringLiteral("Help")} << unchanged;
    }
    void selectingANodeShowsItsPage()
    {
        QFETCH(QStringList, path);
        QFETCH(QString, page);
        // Each row starts from "Export links", so that a page left unchanged can be recognised
        // whatever the row before showed.
        select(node({QStringLiteral("Export links")}));
        QCOMPARE(currentPageTitle(), QStringLiteral("Export links"));

        select(node(path));
        QCOMPARE(currentPageTitle(), page.isEmpty() ? QStringLiteral("Export links") : page);
        // The status bar follows the chosen node even when the page does not: for "Help" it reads
        // "Help" over the export page.
        QCOMPARE(window->statusBar()->currentMessage(), path.last());
    }

    void httpServiceIsStoppedAndStartedFromTheMenu()
    {
        TcpServerThread *http = window->httpServer();
        // The service reports its state to the window with a delay, so the actions are polled. A
        // disabled "Start" means that it is running.
        QTRY_VERIFY_WITH_TIMEOUT(!action("startAction")->isEnabled(), 30000);
        QVERIFY(action("stopAction")->isEnabled());
        QVERIFY(http->isRunning());
        QCOMPARE(http->listeningPort(), httpPort);

        action("stopAction")->trigger();
        // Stopping takes effect before trigger() returns, so this needs no wait; the actions catch
        // up afterwards.
        QVERIFY(!http->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(action("startAction")->isEnabled(), 30000);
        QVERIFY(!action("stopAction")->isEnabled());
        // An empty status line means that no answer came within two seconds.
        QCOMPARE(vexo::test::httpGet(httpPort, "/", 2000).statusLine, QByteArray());

        action("startAction")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!action("startAction")->isEnabled(), 30000);
        QVERIFY(action("stopAction")->isEnabled());
        QVERIFY(http->isRunning());
    }

    // Only a changed port restarts the server: a client connected before a limits-only
    // change is still connected afterwards, and a stopped server stays stopped.
    void changingOnlyTheLimitsLeavesTheHttpServiceAlone()
    {
        TcpServerThread *http = window->httpServer();
        QTRY_VERIFY_WITH_TIMEOUT(http->isRunning(), 30000);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, httpPort);
        QVERIFY(client.waitForConnected(10000));

        // The port is the one already in use, so just the upload limit changes, to 17.
        applyOptions(httpPort, 17);
        QCOMPARE(server->settings().singleFileUploadLimit(), 17);
        // waitForDisconnected() returns false when its time runs out, so this passes if the
        // connection lasts one more second.
        QVERIFY(!client.waitForDisconnected(1000));
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
        QVERIFY(http->isRunning());

        action("stopAction")->trigger();
        applyOptions(httpPort, 18);
        // A restart that must not happen cannot be polled for, so the test gives it 700 ms to show
        // itself. The service is left stopped, which the next test builds on.
        QTest::qWait(700);
        QVERIFY(!http->isRunning());
        QVERIFY(action("startAction")->isEnabled());
    }

    void changingThePortRestartsTheHttpServiceEvenWhenStopped()
    {
        TcpServerThread *http = window->httpServer();
        QVERIFY(!http->isRunning()); // left stopped by the test before
        const quint16 newPort = vexo::test::freeTcpPort();
        applyOptions(newPort, 18);
        QCOMPARE(server->settings().httpPort(), newPort);
        // Applying a new port starts the service although it was stopped, in contrast to a change
        // of limits.
        QTRY_VERIFY_WITH_TIMEOUT(http->isRunning(), 30000);
        QCOMPARE(http->listeningPort(), newPort);
        QTRY_VERIFY_WITH_TIMEOUT(action("stopAction")->isEnabled(), 30000);
        QVERIFY(!action("startAction")->isEnabled());
        // Remembered for the tests that follow, which send their requests to this port.
        httpPort = newPort;
    }

    void publishingFromTheNewPublicationPageAddsAndSelectsItsNode()
    {
        publishedDir = media.filePath(QStringLiteral("Films"));
        // The seeds 7 and 8 give the two files different bytes. notes.txt is no movie and must not
        // count: the status page below shows "1 / 1 pcs".
        QVERIFY(vexo::test::writeRandomFile(publishedDir + QLatin1String("/a.avi"), 300000, 7));
        QVERIFY(vexo::test::writeRandomFile(publishedDir + QLatin1String("/notes.txt"), 100, 8));
        auto *manager = window->directoryManager();
        // Set up before publishing, so that a signal sent early is not lost.
        QSignalSpy publiced(window->publisher(), &Publisher::torrentPubliced);

        select(
            node({QStringLiteral("Directory management"), QStringLiteral("New public Directory")}));
        auto *newPublic = window->findChild<NewPublicDialog *>();
        QCOMPARE(pages()->currentWidget(), newPublic);
        {
            // Created before the click because click() does not return until the chooser is
            // closed. The scope ends its timer once that is done.
            ChooserAnswer answer(publishedDir);
            child<QPushButton>(newPublic, "browseButton")->click();
        }
        child<QPushButton>(newPublic, "okButton")->click();

        // The directory is known as soon as the button was clicked, while the torrent is still
        // being made; that part is waited for further down.
        QVERIFY(window->publisher()->contains(publishedDir));
        const QModelIndex dirNode = node({QStringLiteral("Directory management"),
                                          QStringLiteral("Public Directory List"), publishedDir});
        QVERIFY(dirNode.isValid());
        // Directories are long paths that begin alike: cut in the middle, each keeps its own
        // folder name in sight, and the whole path is the tooltip.
        QCOMPARE(view()->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(dirNode.data(Qt::ToolTipRole).toString(), publishedDir);
        QCOMPARE(view()->currentIndex(), dirNode);
        QVERIFY(view()->selectionModel()->isSelected(dirNode));
        QCOMPARE(pages()->currentWidget(), manager);
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Public Directory List"));
        // The page shows the new directory's movie, not an empty list.
        QVERIFY(manager->fileView()->model()->rowCount() > 0);

        // The published torrent reaches the HTTP server: the movie is served from it.
        QTRY_COMPARE_WITH_TIMEOUT(publiced.count(), 1, 120000);
        // The signal's first argument is the first part of the movie's path on the server: for a
        // number N the address is /N/a.avi.
        const QString number = publiced.at(0).at(0).toString();
        servedMovie = '/' + number.toLatin1() + "/a.avi";
        const vexo::test::HttpAnswer answer = vexo::test::httpGet(httpPort, servedMovie);
        // Both a full answer and a partial one are accepted; the comparison of the bodies then
        // shows that nothing is missing.
        QVERIFY2(answer.statusLine.contains(" 200 ") || answer.statusLine.contains(" 206 "),
                 answer.statusLine.constData());
        QCOMPARE(answer.body, vexo::test::readAll(publishedDir + QLatin1String("/a.avi")));

        // The status page's figures come from the window.
        emit window->findChild<StatusInfoDialog *>()->updateStatusInfo();
        QCOMPARE(child<QLabel>(window.get(), "directoryTotalPublicedLabel")->text(),
                 QStringLiteral("1 pcs"));
        QCOMPARE(child<QLabel>(window.get(), "fileTotalPublicedLabel")->text(),
                 QStringLiteral("1 / 1 pcs"));
    }

    // The status page and the tray show the HTTP upload rate the status figures give: what
    // the last second carried, however long or short the time since the window last looked.
    void theWindowShowsTheHttpRateOfAKnownStream()
    {
        // Depends on the publishing test; without its movie there is nothing to stream.
        QVERIFY(!servedMovie.isEmpty());
        auto *statusPage = window->findChild<StatusInfoDialog *>();
        // Bytes per second from a speed text of the window ("2,929 KB/S", "2.9 MB/S").
        const auto rateOf = [](const QString &text) {
            const QStringList parts = text.split(QLatin1Char(' '));
            const double unit =
                parts.value(1).startsWith(QLatin1String("MB")) ? 1024.0 * 1024 : 1024;
            return QLocale().toDouble(parts.value(0)) * unit;
        };
        const auto shownRates = [&] {
            emit statusPage->updateStatusInfo();
            window->refreshTrayStatus();
            // The rate is on the tooltip's third line, counted from 0 as 2, after the colon and
            // space.
            const QString tray = window->trayStatus()->toolTip().section(QLatin1Char('\n'), 2, 2);
            return std::pair{rateOf(child<QLabel>(window.get(), "uploadRateLabel")->text()),
                             rateOf(tray.section(QLatin1String(": "), 1))};
        };
        // The movie again and again, one every 100 ms: a steady stream of known size.
        qint64 streamed = 0;
        QElapsedTimer clock;
        clock.start();
        const auto stream = [&](int ms) {
            const QDeadlineTimer until(ms);
            while (!until.hasExpired()) {
                const QByteArray body = vexo::test::httpGet(httpPort, servedMovie, 10000).body;
                // On failure this returns from the lambda alone; the test goes on but is already
                // marked as failed.
                QCOMPARE(body.size(), 300000);
                streamed += body.size();
                QTest::qWait(100);
            }
        };
        // A run-up: the stream becomes steady and the window takes a first look, whose figures are
        // dropped because they also cover the time before the stream.
        stream(1500);
        shownRates();
        // Long and short times between two looks of the window.
        QList<std::pair<double, double>> shown;
        // The gaps between looks are unequal on purpose of the check: a rate worked out over a
        // wrong span would be off by different factors at 600 ms and 1900 ms.
        for (const int ms : {1900, 600, 1300}) {
            stream(ms);
            shown << shownRates();
        }
        // Bytes over milliseconds times 1000 gives bytes per second, averaged over the whole
        // stream, pauses included: 3,000,000 bytes in 1500 ms are 2,000,000 B/s.
        const double trueRate = double(streamed) * 1000 / double(clock.elapsed());
        for (const auto &[page, tray] : shown) {
            const QString figures = QStringLiteral("page %1, tray %2, streamed %3 B/s")
                                        .arg(page)
                                        .arg(tray)
                                        .arg(trueRate);
            // Requests and looks do not line up exactly, so 40 percent either way is allowed: at
            // 2,000,000 B/s, anything between 1,200,000 and 2,800,000.
            QVERIFY2(page > trueRate * 0.6 && page < trueRate * 1.4, qPrintable(figures));
            QVERIFY2(tray > trueRate * 0.6 && tray < trueRate * 1.4, qPrintable(figures));
        }
    }

    void publishingAgainInAnotherLetterCaseChangesNothing()
    {
        const QModelIndex list =
            node({QStringLiteral("Directory management"), QStringLiteral("Public Directory List")});
        const int nodes = view()->model()->rowCount(list);
        // Emits the page's own signal, as its OK button would, with the path in capitals. It has
        // to be recognised as the directory already published, so neither the tree nor the
        // publisher gains an entry.
        emit window->findChild<NewPublicDialog *>()->newPublic(publishedDir.toUpper(), QString());
        QCOMPARE(view()->model()->rowCount(list), nodes);
        QCOMPARE(window->publisher()->dirCount(), 1);
    }

    // What the watcher publishes by itself is announced as the operator's publications are:
    // a movie copied into the directory, and one renamed (published without hashing).
    void watchedPublicationsAreNotified()
    {
        const QString dir = media.filePath(QStringLiteral("Watched"));
        QVERIFY(vexo::test::writeRandomFile(dir + QLatin1String("/first.avi"), 2000, 31));
        QSignalSpy notified(window->trayStatus(), &TrayStatus::notified);
        window->publisher()->publicDir(dir);
        // Waits for exactly one message; takeFirst() then empties the spy, so that each of the
        // following steps can wait for one again.
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 1, 120000);
        const QVariantList oneFile{QStringLiteral("Directory published"),
                                   dir + QLatin1String(" (files published: 1)")};
        QCOMPARE(notified.takeFirst(), oneFile);

        // The directory now holds two movies, yet the message must count 1: it tells of what was
        // newly published, not of the total.
        QVERIFY(vexo::test::writeRandomFile(dir + QLatin1String("/copied.avi"), 3000, 32));
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 1, 120000);
        QCOMPARE(notified.takeFirst(), oneFile);

        // A rename is announced like a new file, so the same text with a count of 1 is expected.
        QVERIFY(
            QFile::rename(dir + QLatin1String("/first.avi"), dir + QLatin1String("/renamed.avi")));
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 1, 120000);
        QCOMPARE(notified.takeFirst(), oneFile);
        QVERIFY(window->publisher()->directoryModel(dir)->movieFiles().contains(
            dir + QLatin1String("/renamed.avi")));
        // The tests that follow count the published files.
        window->publisher()->removeDir(dir);
    }

    // While a directory is hashed the status bar counts the files still to publish; the
    // tray announces the failure and the directory's end and counts the published files.
    void publishingShowsTheQueueAndNotifies()
    {
        const QString dir = media.filePath(QStringLiteral("Series"));
        const QString gone = dir + QLatin1String("/later/gone.avi");
        // 4,000,000 bytes take a while to hash, which leaves the second file waiting in the queue
        // long enough to be deleted.
        QVERIFY(vexo::test::writeRandomFile(dir + QLatin1String("/e1.avi"), 4000000, 11));
        QVERIFY(vexo::test::writeRandomFile(gone, 1000, 12));
        auto *manager = window->publisher();
        auto *pending = child<QLabel>(window.get(), "pendingLabel");
        QVERIFY(pending);
        // With nothing to publish the label is hidden; isVisibleTo() asks about the label itself,
        // regardless of whether the window is on screen.
        QVERIFY(!pending->isVisibleTo(window.get()));
        // Connected after the window, so each entry sees the label as the window left it.
        QStringList shown;
        const QMetaObject::Connection watch =
            connect(manager, &Publisher::pendingCountChanged, this, [&] {
                // A hidden label is noted as an empty text, so the end of the queue shows in the
                // list too.
                shown << (pending->isVisibleTo(window.get()) ? pending->text() : QString());
            });
        QSignalSpy notified(window->trayStatus(), &TrayStatus::notified);

        window->publisher()->publicDir(dir);
        QVERIFY(QFile::remove(gone)); // before its turn: its creation fails
        // Two messages are due: one for the failed file and one for the directory as a whole.
        QTRY_COMPARE_WITH_TIMEOUT(notified.size(), 2, 120000);
        disconnect(watch);

        // Two files wait, then one, then none. The failed file leaves the queue like a finished
        // one, or the label would stay at 1.
        QCOMPARE(shown, (QStringList{QStringLiteral("Files to publish: 2"),
                                     QStringLiteral("Files to publish: 1"), QString()}));
        QCOMPARE(notified.at(0), QVariantList({QStringLiteral("Public failed!"), gone}));
        QCOMPARE(notified.at(1),
                 QVariantList({QStringLiteral("Directory published"),
                               dir + QLatin1String(" (files published: 1, failed: 1)")}));

        // The file published earlier and the new one.
        // Shown once the torrents' figures are in.
        window->refreshTrayStatus();
        QTRY_COMPARE_WITH_TIMEOUT(window->trayStatus()->toolTip().section(QLatin1Char('\n'), 1, 1),
                                  QStringLiteral("Published files: 2"), 20000);
    }

    // The failure of the case before stays a failure when the program speaks Chinese: the
    // state cell reads in the language installed now, and the status counts and lists the
    // file as failed.
    void failedFileStaysFailedInChinese()
    {
        const QString dir = media.filePath(QStringLiteral("Series"));
        const QString gone = dir + QLatin1String("/later/gone.avi");
        // The translation applies while this object lives. The next test again looks nodes up by
        // their English texts, so it must not outlast this one.
        const vexo::test::Language chinese(QStringLiteral("zh_CN"), QStringLiteral(VEXO_BIN_DIR));
        QVERIFY(chinese.isInstalled());

        const QJsonArray dirs =
            server->status().snapshot().value(QLatin1String("directories")).toArray();
        const auto entry = std::find_if(dirs.begin(), dirs.end(), [&](const QJsonValue &value) {
            return value.toObject().value(QLatin1String("path")).toString() == dir;
        });
        QVERIFY(entry != dirs.end());
        // The two files of the directory add up: e1.avi is published, gone.avi has failed, and
        // none is left to publish.
        QCOMPARE(entry->toObject().value(QLatin1String("failed")).toInt(), 1);
        QCOMPARE(entry->toObject().value(QLatin1String("published")).toInt(), 1);
        QCOMPARE(entry->toObject().value(QLatin1String("toPublish")).toInt(), 0);

        const QJsonArray files = server->status()
                                     .fileList(dir)
                                     .value(QLatin1String("directories"))
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value(QLatin1String("files"))
                                     .toArray();
        QStringList states;
        for (const QJsonValue &file : files) {
            // Collected in a list so that the comparison also fails when the file is missing or
            // listed twice.
            if (file.toObject().value(QLatin1String("path")).toString() == gone)
                states << file.toObject().value(QLatin1String("state")).toString();
        }
        QCOMPARE(states, QStringList{QStringLiteral("failed")});

        const FileTreeModel *model = window->publisher()->directoryModel(dir);
        QVERIFY(model);
        // The cell's text is translated for display, while the status above keeps the fixed word
        // "failed". Telling a failure by the displayed text would break as soon as the language
        // changes.
        QCOMPARE(
            model->indexOfFile(gone).siblingAtColumn(FileTreeModel::StateColumn).data().toString(),
            QString::fromUtf8("\u53d1\u5e03\u5931\u8d25\uff01"));
    }

    // Choosing a node shows its page also after the language changed under the window (the
    // nodes are found while the texts are English, chosen once they are Chinese), and the
    // status bar shows the name of the page as the tree shows it.
    void nodesShowTheirPagesAfterTheLanguageChanged_data()
    {
        QTest::addColumn<QStringList>("path");
        // The index of the page shown in the stack; -1: the page stays.
        QTest::addColumn<int>("page");
        const QString directories = QStringLiteral("Directory management");
        const QString online = QStringLiteral("Online management");
        const QString list = QStringLiteral("Public Directory List");
        // The numbers are positions in the page stack, in the order that frameIsBuiltInOrder
        // checks.
        QTest::newRow("status") << QStringList{QStringLiteral("Status information")} << 0;
        QTest::newRow("new") << QStringList{directories, QStringLiteral("New public Directory")}
                             << 1;
        QTest::newRow("list") << QStringList{directories, list} << 2;
        // An empty last node: the directory published by the case before.
        QTest::newRow("published directory") << QStringList{directories, list, QString()} << 2;
        QTest::newRow("export") << QStringList{QStringLiteral("Export links")} << 3;
        QTest::newRow("requests") << QStringList{online, QStringLiteral("User requests files")}
                                  << 4;
        QTest::newRow("downloading")
            << QStringList{online, QStringLiteral("Downloading files")} << 5;
        QTest::newRow("users") << QStringList{online, QStringLiteral("Online users")} << 6;
        QTest::newRow("options") << QStringList{QStringLiteral("Options")} << 7;
        QTest::newRow("group") << QStringList{online} << -1;
        QTest::newRow("help") << QStringList{QStringLiteral("Help")} << -1;
    }
    void nodesShowTheirPagesAfterTheLanguageChanged()
    {
        QFETCH(QStringList, path);
        QFETCH(int, page);
        const QString dir = media.filePath(QStringLiteral("Series"));
        // An empty last part stands for the directory "Series" and is replaced by its full path
        // before the lookup.
        const bool isDirectory = path.last().isEmpty();
        if (isDirectory)
            path.last() = dir;
        // A persistent index keeps pointing at its node while the tree's texts are replaced, when
        // a search by the English name would no longer find it.
        const QPersistentModelIndex chosen = node(path);
        QVERIFY(chosen.isValid());
        // The node whose name the status bar shows: a directory's is its list's.
        const QPersistentModelIndex named =
            isDirectory ? QPersistentModelIndex(node(path.mid(0, 2))) : chosen;
        // No node chosen, the export page shown.
        view()->selectionModel()->clear();
        // Page 3 is "Export links". Clearing the selection first makes sure that choosing a node
        // is a change, also in the row that chooses the export node.
        pages()->setCurrentIndex(3);
        FileManagerDialog *manager = window->directoryManager();
        // The page starts on another directory, so that showing "Series" later has to come from
        // choosing its node.
        manager->showDir(publishedDir);

        const vexo::test::Language chinese(QStringLiteral("zh_CN"), QStringLiteral(VEXO_BIN_DIR));
        QVERIFY(chinese.isInstalled());
        // Installing a translator leads to posted events; they have to be delivered before the
        // window shows the new texts.
        QCoreApplication::processEvents();

        select(chosen);
        QCOMPARE(pages()->currentIndex(), page < 0 ? 3 : page);
        // The name is read from the tree after the change, so both sides are in the language now
        // installed.
        QCOMPARE(window->statusBar()->currentMessage(), named.data().toString());
        if (isDirectory)
            QCOMPARE(manager->shownModel(), window->publisher()->directoryModel(dir));
    }

    // A directory published while the program speaks another language than when the window
    // was built gets its node under "Public Directory List", chosen, with its page and its
    // menu.
    void directoryPublishedAfterTheLanguageChangedGetsItsNode()
    {
        const QString dir = media.filePath(QStringLiteral("Shorts"));
        QVERIFY(vexo::test::writeRandomFile(dir + QLatin1String("/s.avi"), 1000, 13));
        const QAbstractItemModel *model = view()->model();
        const QPersistentModelIndex list =
            node({QStringLiteral("Directory management"), QStringLiteral("Public Directory List")});
        QVERIFY(list.isValid());
        const int nodes = model->rowCount(list);
        const int topLevelNodes = model->rowCount();

        const vexo::test::Language chinese(QStringLiteral("zh_CN"), QStringLiteral(VEXO_BIN_DIR));
        QVERIFY(chinese.isInstalled());
        QCoreApplication::processEvents();

        window->publisher()->publicDir(dir);
        // If the list node were looked up by its English name, the new directory might end up
        // elsewhere; the number of top-level nodes shows that it did not.
        QCOMPARE(model->rowCount(), topLevelNodes);
        QCOMPARE(model->rowCount(list), nodes + 1);
        // The new node is appended, so its row equals the old count: with three nodes before, it
        // is row 3.
        const QModelIndex dirNode = model->index(nodes, 0, list);
        QCOMPARE(dirNode.data().toString(), dir);
        QCOMPARE(view()->currentIndex(), dirNode);
        QCOMPARE(pages()->currentWidget(), window->directoryManager());
        // Five actions and a separator, which runMenu counts as an empty text. The number is used
        // because the texts are translated at this point.
        QCOMPARE(openDirectoryMenu().size(), 6);
        QCOMPARE(action("deleteDirAction")->data().toString(), dir);
        // Lets the publishing finish, so that it does not run on into the next test.
        QTRY_COMPARE_WITH_TIMEOUT(window->publisher()->pendingCount(), 0, 120000);
    }

    void directoryMenuOpensOnlyOnPublishedDirectories_data()
    {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<bool>("offered");
        // The empty path stands for the directory "Films", whose full path the test fills in.
        QTest::newRow("published directory") << QStringList() << true;
        QTest::newRow("list node") << QStringList{QStringLiteral("Directory management"),
                                                  QStringLiteral("Public Directory List")}
                                   << false;
        QTest::newRow("group") << QStringList{QStringLiteral("Directory management")} << false;
        QTest::newRow("options") << QStringList{QStringLiteral("Options")} << false;
    }
    void directoryMenuOpensOnlyOnPublishedDirectories()
    {
        QFETCH(QStringList, path);
        QFETCH(bool, offered);
        if (path.isEmpty())
            path = QStringList{QStringLiteral("Directory management"),
                               QStringLiteral("Public Directory List"), publishedDir};
        select(node(path));
        const QStringList entries = openDirectoryMenu();
        // On other nodes no menu opens, which runMenu reports as an empty list.
        if (!offered) {
            QVERIFY(entries.isEmpty());
            return;
        }
        QCOMPARE(entries,
                 (QStringList{QStringLiteral("Export Http Link"), QStringLiteral("Export Magnet"),
                              QStringLiteral("Export VEXO Link"), QString(),
                              QStringLiteral("Update Publiced Directory"),
                              QStringLiteral("Delete Publiced Directory")}));
        // The action carries the directory it applies to as its data, so triggering it later acts
        // on this one.
        QCOMPARE(action("deleteDirAction")->data().toString(), publishedDir);
    }

    void deletingAPublishedDirectoryRemovesItsNode()
    {
        const QModelIndex dirNode = node({QStringLiteral("Directory management"),
                                          QStringLiteral("Public Directory List"), publishedDir});
        QVERIFY(dirNode.isValid());
        select(dirNode);
        // The action is triggered from the menu's answer, after opening the menu on this node has
        // tied it to the directory.
        openDirectoryMenu([this](QMenu *) { action("deleteDirAction")->trigger(); });
        QVERIFY(!window->publisher()->contains(publishedDir));
        QVERIFY(!node({QStringLiteral("Directory management"),
                       QStringLiteral("Public Directory List"), publishedDir})
                     .isValid());
    }

    void trayActivationTogglesTheWindow_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << true;
        // The one reason in the table that must leave the window as it is.
        QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << false;
    }
    void trayActivationTogglesTheWindow()
    {
        QFETCH(int, reason);
        QFETCH(bool, toggles);
        // Both starting states are tried, so a handler that just shows or just hides the window
        // would fail one of them.
        for (bool visibleBefore : {true, false}) {
            window->setVisible(visibleBefore);
            QVERIFY(QMetaObject::invokeMethod(part("windowTray"), "trayIconActivated",
                                              Q_ARG(QSystemTrayIcon::ActivationReason,
                                                    QSystemTrayIcon::ActivationReason(reason))));
            QCOMPARE(window->isVisible(), toggles ? !visibleBefore : visibleBefore);
        }
        // The loop can end with the window hidden, and the next tests expect it to be visible.
        window->show();
    }

    // Starting another copy brings a minimised window back; one hidden to the tray stays
    // hidden.
    void activationRestoresAMinimisedWindowUnlessHidden()
    {
        window->showMinimized();
        window->activate();
        // The window system may change the state with a delay, so it is polled.
        QTRY_VERIFY_WITH_TIMEOUT(!(window->windowState() & Qt::WindowMinimized), 10000);
        QVERIFY(window->isVisible());

        window->hide();
        // activate() may lift a minimised window but must not bring back one the operator sent to
        // the tray.
        window->activate();
        QVERIFY(window->isHidden());
        window->showNormal();
    }

    void trayMenuShowsAndHides()
    {
        // The context reason opens the tray's menu instead of toggling the window. The entry whose
        // text equals choice is then triggered.
        const auto openTrayMenu = [this](const char *choice) {
            return runMenu(
                [this] {
                    QVERIFY(QMetaObject::invokeMethod(
                        part("windowTray"), "trayIconActivated",
                        Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Context)));
                },
                [choice](QMenu *menu) {
                    for (QAction *entry : menu->actions()) {
                        if (entry->text() == QLatin1String(choice))
                            entry->trigger();
                    }
                });
        };
        // The window is visible at this point, so hiding it is a real change, and "Show Window"
        // afterwards has something to undo.
        const QStringList entries = openTrayMenu("Hide Window");
        QCOMPARE(entries, (QStringList{QStringLiteral("Show Window"), QStringLiteral("Hide Window"),
                                       QString(), QStringLiteral("&Exit")}));
        QVERIFY(!window->isVisible());
        openTrayMenu("Show Window");
        QVERIFY(window->isVisible());
    }

    // "Exit" ends the program's event loop also while the window is hidden to the tray.
    // Every event loop of the thread ends with it, so this must be the last test that
    // needs one.
    void exitEndsTheEventLoopEvenWhenHidden()
    {
        window->hide();
        QEventLoop loop;
        // Queued to run once loop.exec() has started, as there would be no loop to end before
        // that.
        QTimer::singleShot(0, this, [this] { action("exitAction")->trigger(); });
        // If the action does not end the loop, this does so after 30 seconds with code 1, and the
        // comparison with 0 fails instead of the test hanging.
        QTimer::singleShot(30000, &loop, [&loop] { loop.exit(1); });
        QCOMPARE(loop.exec(), 0);
        QVERIFY(!window->isVisible());
    }

    // Destruction saves the directories, the engine's state and stops the HTTP server.
    void destructionWritesStateAndStopsTheServer()
    {
        const QString metadata = applicationDir() + QLatin1String("/metadata");
        // Both files are removed first, so finding them afterwards proves that destroying the
        // window and the server wrote them.
        QFile::remove(metadata + QLatin1String("/model.state"));
        QFile::remove(metadata + QLatin1String("/.ses_state"));
        destroyWindow();
        QVERIFY(QFileInfo::exists(metadata + QLatin1String("/model.state")));
        QVERIFY(QFileInfo::exists(metadata + QLatin1String("/.ses_state")));
        // No status line means that nothing answers on the port any more.
        QCOMPARE(vexo::test::httpGet(httpPort, "/", 2000).statusLine, QByteArray());
    }

    void takenHttpPortLeavesStartEnabled()
    {
        // Keeps listening until the test ends, so the port is occupied for as long as the window
        // tries to use it.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 0));
        vexo::test::writeConfig(applicationDir(), squatter.serverPort(), vexo::test::freeTcpPort());
        // A second window over a new server, as the previous test destroyed the first;
        // cleanupTestCase disposes of this one.
        openWindow();
        // The failed start is reported with a delay. After it "Stop" is disabled and "Start" stays
        // usable, so the operator can try again.
        QTRY_VERIFY_WITH_TIMEOUT(!action("stopAction")->isEnabled(), 30000);
        QVERIFY(action("startAction")->isEnabled());
        QVERIFY(!window->httpServer()->isRunning());
    }
};

VEXO_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
