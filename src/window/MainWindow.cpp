#include "window/MainWindow.h"

#include "core/SourceServer.h"
#include "publish/Publisher.h"
#include "window/HttpServiceControl.h"
#include "window/NavigationPane.h"
#include "window/PageId.h"
#include "window/WindowMenus.h"
#include "window/WindowPages.h"
#include "window/WindowTray.h"
#include "window/publish/FileManagerDialog.h"
#include "window/settings/OptionsDialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeView>

MainWindow::MainWindow(SourceServer &server, QWidget *parent)
    : QMainWindow(parent), publishing(server.publisher()), httpService(server.httpServer())
{
    // The widgets are made in the order of the window's focus chain.
    httpControl = new HttpServiceControl(server, this);
    splitter = new QSplitter(Qt::Horizontal, this);
    navigation = new NavigationPane(publishing, this);
    pages = new WindowPages(server, this);
    tray = new WindowTray(server, *this);
    pendingLabel = new QLabel(this);
    pendingLabel->setObjectName(QStringLiteral("pendingLabel"));
    menus = new WindowMenus(*this, *httpControl, *navigation, publishing);

    splitter->addWidget(navigation->view());
    splitter->addWidget(pages);
    splitter->setSizes({210, 520});
    setCentralWidget(splitter);

    connect(menus, &WindowMenus::exitRequested, this, &MainWindow::exitProgram);
    connect(tray, &WindowTray::exitRequested, this, &MainWindow::exitProgram);
    connect(navigation, &NavigationPane::pageChosen, this, &MainWindow::showPage);
    connect(navigation, &NavigationPane::directoryChosen, this, &MainWindow::showDirectory);
    connect(&publishing, &Publisher::pendingCountChanged, this, &MainWindow::showPendingCount);
    // After the directory page's own connection, which clears its list: the navigation then
    // selects the new directory's node, and the page shows it.
    connect(&publishing, &Publisher::dirAdded, navigation, &NavigationPane::dirAdded);
    // After the status page's own connection: it shows the new limits first.
    connect(pages->options(), &OptionsDialog::settingsChanged, httpControl,
            &HttpServiceControl::settingsChanged);

    setWindowTitle(tr("VEXO Source Server") + QLatin1String(VEXO_VERSION));
    resize(735, 500);

    tray->show();
    statusBar()->showMessage(tr("VEXO Source Server"));
    // Permanent, so that page names shown in the status bar do not hide it.
    statusBar()->addPermanentWidget(pendingLabel);
    showPendingCount(publishing.pendingCount());
}

MainWindow::~MainWindow() = default;

QModelIndex MainWindow::publicDirListIndex() const
{
    return navigation->publicDirListIndex();
}

FileManagerDialog *MainWindow::directoryManager() const
{
    return pages->directoryManager();
}

QSystemTrayIcon *MainWindow::systemTrayIcon() const
{
    return tray->icon();
}

TrayStatus *MainWindow::trayStatus() const
{
    return tray->status();
}

void MainWindow::refreshTrayStatus()
{
    tray->refresh();
}

void MainWindow::activate()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void MainWindow::exitProgram()
{
    close();
    // Closing the last window ends the program only while it is shown; "Exit" must end it
    // also when the window is hidden to the tray.
    QCoreApplication::exit(0);
}

void MainWindow::showPage(PageId id)
{
    pages->showPage(id);
    statusBar()->showMessage(pageName(id));
}

void MainWindow::showDirectory(const QString &dir)
{
    showPage(PageId::PublicDirectoryList);
    pages->directoryManager()->showDir(dir);
}

void MainWindow::showPendingCount(int count)
{
    pendingLabel->setText(tr("Files to publish: %1").arg(count));
    pendingLabel->setVisible(count > 0);
}
