#include "window/MainWindow.h"

#include "core/SourceServer.h"
#include "http/TcpServerThread.h"
#include "publish/DirectoryActions.h"
#include "publish/Publisher.h"
#include "settings/ApplicationSettings.h"
#include "torrent/TorrentManager.h"
#include "window/MyTreeModel.h"
#include "window/NavigationNames.h"
#include "window/TrayStatus.h"
#include "window/monitor/OnlineUserDialog.h"
#include "window/monitor/SizeHintItemDelegate.h"
#include "window/monitor/StatusInfoDialog.h"
#include "window/monitor/TransferListWidget.h"
#include "window/monitor/UserRequestFilesWidget.h"
#include "window/publish/ExportLinksDialog.h"
#include "window/publish/FileManagerDialog.h"
#include "window/publish/LinksFileEditor.h"
#include "window/publish/NewPublicDialog.h"
#include "window/settings/OptionsDialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include <chrono>

namespace {

// The HTTP service's running flag is set by its own thread; the actions show it as read
// this long after a start or stop request.
constexpr int kActionRefreshDelayMs = 500;
constexpr int kTrayRefreshMs = 2000;

} // namespace

MainWindow::MainWindow(SourceServer &server, QWidget *parent)
    : QMainWindow(parent), server(server), settings(server.settings()), engine(server.engine()),
      publishing(server.publisher()), httpService(server.httpServer())
{
    startAction = new QAction(tr("Start service"), this);
    startAction->setObjectName(QStringLiteral("startAction"));
    stopAction = new QAction(tr("Stop service"), this);
    stopAction->setObjectName(QStringLiteral("stopAction"));
    exitAction = new QAction(QIcon(QStringLiteral(":/images/dialog-close.png")), tr("Exit"), this);
    exitAction->setObjectName(QStringLiteral("exitAction"));
    exportHttpLinkAction = new QAction(tr("Export Http Link"), this);
    exportHttpLinkAction->setObjectName(QStringLiteral("exportHttpLinkAction"));
    exportMagnetAction = new QAction(tr("Export Magnet"), this);
    exportMagnetAction->setObjectName(QStringLiteral("exportMagnetAction"));
    exportVexoLinkAction = new QAction(tr("Export VEXO Link"), this);
    exportVexoLinkAction->setObjectName(QStringLiteral("exportVexoLinkAction"));
    deleteDirAction = new QAction(tr("Delete Publiced Directory"), this);
    deleteDirAction->setObjectName(QStringLiteral("deleteDirAction"));
    updateDirAction = new QAction(tr("Update Publiced Directory"), this);
    updateDirAction->setObjectName(QStringLiteral("updateDirAction"));

    splitter = new QSplitter(Qt::Horizontal, this);
    navigationModel = new MyTreeModel(this);
    navigationView = new QTreeView(this);
    navigationView->setObjectName(QStringLiteral("navigationView"));
    navigationDelegate = new SizeHintItemDelegate(18, this);
    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("pages"));

    statusInfoPage = new StatusInfoDialog(settings, engine, this);
    newPublicPage = new NewPublicDialog(settings, this);
    dirManagerPage = new FileManagerDialog(publishing, this);
    exportLinksPage = new ExportLinksDialog(settings, this);
    userRequestsPage = new UserRequestFilesWidget(engine, this);
    transferPage = new TransferListWidget(engine, this);
    onlineUsersPage = new OnlineUserDialog(engine, this);
    optionsPage = new OptionsDialog(settings, this);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/128.png")), this);
        trayIcon->setObjectName(QStringLiteral("trayIcon"));
    }
    trayStatusKeeper = new TrayStatus(trayIcon, this);
    pendingLabel = new QLabel(this);
    pendingLabel->setObjectName(QStringLiteral("pendingLabel"));

    controlMenu = menuBar()->addMenu(tr("Control"));
    controlMenu->addAction(startAction);
    controlMenu->addAction(stopAction);
    controlMenu->addSeparator();
    controlMenu->addAction(exitAction);

    navigationView->setContextMenuPolicy(Qt::CustomContextMenu);
    navigationView->setModel(navigationModel);
    navigationView->setItemDelegate(navigationDelegate);
    // Published directories are long paths that begin alike: cut in the middle, so that
    // each keeps its own folder name in sight, with the whole path as the tooltip.
    navigationView->setTextElideMode(Qt::ElideMiddle);

    namespace names = NavigationNames;
    const std::pair<QWidget *, QString> titledPages[] = {
        {statusInfoPage, names::statusInformation()},
        {newPublicPage, names::newPublicDirectory()},
        {dirManagerPage, names::publicDirectoryList()},
        {exportLinksPage, names::exportLinks()},
        {userRequestsPage, names::userRequestsFiles()},
        {transferPage, names::downloadingFiles()},
        {onlineUsersPage, names::onlineUsers()},
        {optionsPage, names::options()},
    };
    for (const auto &[page, title] : titledPages) {
        page->setWindowTitle(title);
        pages->addWidget(page);
    }

    splitter->addWidget(navigationView);
    splitter->addWidget(pages);
    splitter->setSizes({210, 520});
    setCentralWidget(splitter);

    connect(startAction, &QAction::triggered, this, &MainWindow::startHttpService);
    connect(stopAction, &QAction::triggered, this, &MainWindow::stopHttpService);
    connect(exitAction, &QAction::triggered, this, &MainWindow::exitProgram);
    if (trayIcon)
        connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::trayIconActivated);
    connect(navigationView, &QWidget::customContextMenuRequested, this,
            &MainWindow::showDirManagerMenu);
    connect(navigationView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::selectionChanged);

    for (QAction *action : {exportHttpLinkAction, exportMagnetAction, exportVexoLinkAction,
                            deleteDirAction, updateDirAction})
        connect(action, &QAction::triggered, this, &MainWindow::dirOperation);
    connect(statusInfoPage, &StatusInfoDialog::updateStatusInfo, this,
            &MainWindow::updateStatusInfo);
    connect(newPublicPage, &NewPublicDialog::newPublic, this, &MainWindow::newPublicDir);
    connect(&publishing, &Publisher::dirListLoaded, this, &MainWindow::dirListLoaded);
    connect(&publishing, &Publisher::dirAdded, this, &MainWindow::dirAdded);
    connect(&publishing, &Publisher::dirRemoved, this, &MainWindow::dirRemoved);
    connect(&publishing, &Publisher::pendingCountChanged, this, &MainWindow::showPendingCount);
    connect(&publishing, &Publisher::directoryPublished, this,
            &MainWindow::notifyDirectoryPublished);
    connect(&publishing, &Publisher::creationFailed, this, &MainWindow::notifyCreationFailed);
    connect(&publishing, &Publisher::linksFileWritten, this, &openLinksFileInEditor);
    connect(exportLinksPage, &ExportLinksDialog::exportLinks, this, &MainWindow::exportLinks);
    // The status page shows the new limits before the window looks at the HTTP port.
    connect(optionsPage, &OptionsDialog::settingsChanged, statusInfoPage,
            &StatusInfoDialog::settingsChanged);
    connect(optionsPage, &OptionsDialog::settingsChanged, this, &MainWindow::settingsChanged);

    navigationView->expandAll();

    setWindowTitle(tr("VEXO Source Server") + QLatin1String(VEXO_VERSION));
    resize(735, 500);

    if (trayIcon) {
        trayIcon->setVisible(true);
        // Only a tray shows the figures.
        auto *trayTimer = new QTimer(this);
        connect(trayTimer, &QTimer::timeout, this, &MainWindow::refreshTrayStatus);
        trayTimer->start(kTrayRefreshMs);
    }
    statusBar()->showMessage(tr("VEXO Source Server"));
    // Permanent, so that page names shown in the status bar do not hide it.
    statusBar()->addPermanentWidget(pendingLabel);
    showPendingCount(publishing.pendingCount());
    // The core may have started the HTTP server just before.
    QTimer::singleShot(kActionRefreshDelayMs, this, &MainWindow::updateActions);
}

MainWindow::~MainWindow() = default;

QModelIndex MainWindow::topLevelIndex(const QString &text) const
{
    for (int row = 0; row < navigationModel->rowCount(); ++row) {
        const QModelIndex index = navigationModel->index(row, 0);
        if (index.data(Qt::EditRole).toString() == text)
            return index;
    }
    return QModelIndex();
}

QModelIndex MainWindow::publicDirListIndex() const
{
    const QModelIndex group = topLevelIndex(NavigationNames::directoryManagement());
    for (int row = 0; row < navigationModel->rowCount(group); ++row) {
        const QModelIndex index = navigationModel->index(row, 0, group);
        if (index.data(Qt::EditRole).toString() == NavigationNames::publicDirectoryList())
            return index;
    }
    return QModelIndex();
}

bool MainWindow::isPublishedDirectoryNode(const QModelIndex &index) const
{
    return index.isValid() && index.parent().isValid() && index.parent() == publicDirListIndex();
}

void MainWindow::activate()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void MainWindow::startHttpService()
{
    server.startHttpService();
    QTimer::singleShot(kActionRefreshDelayMs, this, &MainWindow::updateActions);
}

void MainWindow::stopHttpService()
{
    server.stopHttpService();
    QTimer::singleShot(kActionRefreshDelayMs, this, &MainWindow::updateActions);
}

void MainWindow::updateActions()
{
    const bool running = httpService.isRunning();
    startAction->setEnabled(!running);
    stopAction->setEnabled(running);
}

void MainWindow::settingsChanged()
{
    server.applySettings();
    QTimer::singleShot(kActionRefreshDelayMs, this, &MainWindow::updateActions);
}

void MainWindow::exitProgram()
{
    close();
    // Closing the last window ends the program only while it is shown; "Exit" must end it
    // also when the window is hidden to the tray.
    QCoreApplication::exit(0);
}

void MainWindow::trayIconActivated(QSystemTrayIcon::ActivationReason activationReason)
{
    switch (activationReason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
        setVisible(!isVisible());
        break;
    case QSystemTrayIcon::Context: {
        QMenu menu(this);
        menu.addAction(tr("Show Window"), this, &QWidget::show);
        menu.addAction(tr("Hide Window"), this, &QWidget::hide);
        menu.addSeparator();
        menu.addAction(QIcon(QStringLiteral(":/images/dialog-close.png")), tr("&Exit"), this,
                       &MainWindow::exitProgram);
        menu.exec(QCursor::pos());
        break;
    }
    default:
        break;
    }
}

void MainWindow::selectionChanged(QItemSelection, QItemSelection)
{
    const QModelIndex current = navigationView->currentIndex();
    if (!current.isValid())
        return;
    const QString text = current.data(Qt::EditRole).toString();
    if (isPublishedDirectoryNode(current)) {
        showPage(NavigationNames::publicDirectoryList());
        dirManagerPage->showDir(text);
        return;
    }
    showPage(text);
}

void MainWindow::showPage(const QString &text)
{
    for (int i = 0; i < pages->count(); ++i) {
        if (pages->widget(i)->windowTitle() == text) {
            pages->setCurrentIndex(i);
            break;
        }
    }
    statusBar()->showMessage(text);
}

void MainWindow::showDirManagerMenu(QPoint)
{
    const QModelIndex current = navigationView->currentIndex();
    if (!isPublishedDirectoryNode(current))
        return;
    const QString dir = current.data(Qt::EditRole).toString();
    for (QAction *action : {exportHttpLinkAction, exportMagnetAction, exportVexoLinkAction,
                            deleteDirAction, updateDirAction})
        action->setData(dir);
    QMenu menu(this);
    menu.addAction(exportHttpLinkAction);
    menu.addAction(exportMagnetAction);
    menu.addAction(exportVexoLinkAction);
    menu.addSeparator();
    menu.addAction(updateDirAction);
    menu.addAction(deleteDirAction);
    menu.exec(QCursor::pos());
}

void MainWindow::updateStatusInfo()
{
    if (!httpService.isRunning()) {
        statusInfoPage->clearServerInfo();
        return;
    }
    statusInfoPage->showServerInfo({QVariant::fromValue(httpService.sentBytes()),
                                    publishing.dirCount(), publishing.fileCount(),
                                    publishing.publicedCount()});
}

void MainWindow::refreshTrayStatus()
{
    traffic.refresh(engine);
    const ServerTraffic::Figures figures = traffic.read(httpService.sentBytes());
    trayStatusKeeper->showFigures(publishing.publicedCount(), figures.uploadRate);
}

void MainWindow::showPendingCount(int count)
{
    pendingLabel->setText(tr("Files to publish: %1").arg(count));
    pendingLabel->setVisible(count > 0);
}

void MainWindow::notifyDirectoryPublished(const QString &dir, int published, int failed)
{
    const QString message =
        failed == 0
            ? tr("%1 (files published: %2)").arg(dir).arg(published)
            : tr("%1 (files published: %2, failed: %3)").arg(dir).arg(published).arg(failed);
    trayStatusKeeper->notify(tr("Directory published"), message,
                             failed == 0 ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
}

void MainWindow::notifyCreationFailed(const QString &movie)
{
    trayStatusKeeper->notify(FileManagerDialog::publicFailedText(), movie,
                             QSystemTrayIcon::Warning);
}

void MainWindow::newPublicDir(const QString &dir)
{
    // The page's advertisement text has reached the "Comment" setting already.
    report(DirectoryActions(publishing).publish(dir));
}

void MainWindow::report(const DirectoryActionReport &report)
{
    if (!report.done)
        qWarning().noquote() << report.text;
}

void MainWindow::dirAdded(QString dir)
{
    appendDirectoryNodes({dir});
    const QModelIndex parent = publicDirListIndex();
    navigationView->selectionModel()->setCurrentIndex(
        navigationModel->index(navigationModel->rowCount(parent) - 1, 0, parent),
        QItemSelectionModel::ClearAndSelect);
}

void MainWindow::appendDirectoryNodes(const QStringList &dirs)
{
    const QModelIndex parent = publicDirListIndex();
    const int first = navigationModel->rowCount(parent);
    navigationModel->insertRows(first, int(dirs.size()), parent);
    for (int i = 0; i < dirs.size(); ++i)
        navigationModel->setData(navigationModel->index(first + i, 0, parent), dirs.at(i),
                                 Qt::EditRole);
}

void MainWindow::dirRemoved(QString dir)
{
    qDebug() << Q_FUNC_INFO << dir;
    const QModelIndex parent = publicDirListIndex();
    const int rows = navigationModel->rowCount(parent);
    // The exact spelling first; the directory manager itself ignores letter case, so a
    // removal asked for in another spelling must not leave a node behind.
    for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (int row = 0; row < rows; ++row) {
            const QString text =
                navigationModel->index(row, 0, parent).data(Qt::EditRole).toString();
            if (text.compare(dir, cs) == 0) {
                navigationModel->removeRows(row, 1, parent);
                return;
            }
        }
    }
}

void MainWindow::dirListLoaded(QStringList list)
{
    appendDirectoryNodes(list);
}

void MainWindow::exportLinks()
{
    publishing.exportLinksBySettings();
}

void MainWindow::dirOperation()
{
    const auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    const QString dir = action->data().toString();
    qDebug() << Q_FUNC_INFO << dir;
    DirectoryActions actions(publishing);
    if (action == exportHttpLinkAction)
        report(actions.exportLinks(LinkForm::Http, dir));
    else if (action == exportMagnetAction)
        report(actions.exportLinks(LinkForm::Magnet, dir));
    else if (action == exportVexoLinkAction)
        report(actions.exportLinks(LinkForm::Vexo, dir));
    else if (action == deleteDirAction)
        report(actions.remove(dir));
    else if (action == updateDirAction)
        report(actions.rescan(dir));
}
