#pragma once

#include "monitor/ServerTraffic.h"

#include <QItemSelection>
#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <QSystemTrayIcon>

class ApplicationSettings;
struct DirectoryActionReport;
class ExportLinksDialog;
class FileManagerDialog;
class MyTreeModel;
class NewPublicDialog;
class OnlineUserDialog;
class OptionsDialog;
class Publisher;
class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTreeView;
class SizeHintItemDelegate;
class SourceServer;
class StatusInfoDialog;
class TcpServerThread;
class TorrentManager;
class TransferListWidget;
class TrayStatus;
class UserRequestFilesWidget;

// The program's only top-level window, a front end over the service core.
//
// On the left a navigation tree lists the pages (and, under "Public Directory List", one node
// per published directory); on the right a stack shows the page chosen. Its "Control" menu
// starts and stops the core's HTTP server, and the tray icon hides and shows it. The pages
// are views over the core's services; what the window learns of them comes through their
// signals.
//
// The core outlives the window and brings the services down after it.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(SourceServer &server, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The node "Public Directory List": the parent of the published-directory nodes.
    QModelIndex publicDirListIndex() const;

    FileManagerDialog *directoryManager() const { return dirManagerPage; }
    // The publishing workflow behind the published-directory page.
    Publisher *publisher() const { return &publishing; }
    TcpServerThread *httpServer() const { return &httpService; }
    QSystemTrayIcon *systemTrayIcon() const { return trayIcon; }
    // The tray's tooltip and notifications; there is one also when the desktop has no tray.
    TrayStatus *trayStatus() const { return trayStatusKeeper; }
    // Brings the tray's figures up to date once the torrents' figures are in; a timer calls
    // it every few seconds while there is a tray.
    void refreshTrayStatus();

public slots:
    // Another copy was started: a minimised window comes back to the front; a window hidden
    // to the tray stays hidden.
    void activate();

protected slots:
    void startHttpService();
    void stopHttpService();
    void updateActions();
    void trayIconActivated(QSystemTrayIcon::ActivationReason activationReason);
    void selectionChanged(QItemSelection selected, QItemSelection deselected);
    void showDirManagerMenu(QPoint point);
    void updateStatusInfo();
    void newPublicDir(const QString &dir);
    // A directory was published, from the page or the command line: its node is added and
    // selected.
    void dirAdded(QString dir);
    void dirRemoved(QString dir);
    void dirListLoaded(QStringList list);
    void exportLinks();
    void dirOperation();
    // A refused action goes to the log.
    void report(const DirectoryActionReport &report);
    void settingsChanged();

private:
    void exitProgram();
    void showPage(const QString &text);
    void appendDirectoryNodes(const QStringList &dirs);
    bool isPublishedDirectoryNode(const QModelIndex &index) const;
    QModelIndex topLevelIndex(const QString &text) const;
    void showPendingCount(int count);
    void notifyDirectoryPublished(const QString &dir, int published, int failed);
    void notifyCreationFailed(const QString &movie);

    SourceServer &server;
    ApplicationSettings &settings;
    TorrentManager &engine;
    Publisher &publishing;
    TcpServerThread &httpService;
    QMenu *controlMenu;
    QAction *startAction;
    QAction *stopAction;
    QAction *exitAction;
    QAction *exportHttpLinkAction;
    QAction *exportMagnetAction;
    QAction *exportVexoLinkAction;
    QAction *deleteDirAction;
    QAction *updateDirAction;
    QSplitter *splitter;
    MyTreeModel *navigationModel;
    QTreeView *navigationView;
    SizeHintItemDelegate *navigationDelegate;
    QStackedWidget *pages;
    StatusInfoDialog *statusInfoPage;
    NewPublicDialog *newPublicPage;
    FileManagerDialog *dirManagerPage;
    ExportLinksDialog *exportLinksPage;
    UserRequestFilesWidget *userRequestsPage;
    TransferListWidget *transferPage;
    OnlineUserDialog *onlineUsersPage;
    OptionsDialog *optionsPage;
    QSystemTrayIcon *trayIcon = nullptr;
    TrayStatus *trayStatusKeeper;
    QLabel *pendingLabel;
    ServerTraffic traffic;
};
