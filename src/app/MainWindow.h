#pragma once

#include "views/ServerTraffic.h"

#include <QItemSelection>
#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <QSystemTrayIcon>

#include <memory>
#include <utility>

class ApplicationSettings;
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
class StatusInfoDialog;
class TcpServerThread;
class TorrentManager;
class TransferListWidget;
class TrayStatus;
class UserRequestFilesWidget;

// The program's only top-level window, and the switchboard between its pages.
//
// On the left a navigation tree lists the pages (and, under "Public Directory List", one node
// per published directory); on the right a stack shows the page chosen. The window owns the
// HTTP server and starts it together with the BitTorrent listener; its "Control" menu starts
// and stops the HTTP server, and the tray icon hides and shows it. Every signal one page
// sends to another, or to the HTTP server, passes through one of its slots.
//
// Destroying the window brings the services down in order: the published directories are
// saved, the engine writes resume data and its state, then the HTTP server stops.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The node "Public Directory List": the parent of the published-directory nodes.
    QModelIndex publicDirListIndex() const;

    // Publishes a directory as the new-publication page would, with the current
    // advertisement texts.
    void publishDirectory(const QString &dir);

    FileManagerDialog *directoryManager() const { return dirManagerPage; }
    // The publishing workflow behind the published-directory page.
    Publisher *publisher() const { return publishing; }
    TcpServerThread *httpServer() const { return httpService.get(); }
    QSystemTrayIcon *systemTrayIcon() const { return trayIcon; }
    // The tray's tooltip and notifications; there is one also when the desktop has no tray.
    TrayStatus *trayStatus() const { return trayStatusKeeper; }
    // Brings the tray's figures up to date; a timer calls it every few seconds while there
    // is a tray.
    void refreshTrayStatus();

public slots:
    void remoteArguments(QString args);
    void trackersChanged(QStringList list);

protected slots:
    void startP2pService();
    void startHttpService();
    void stopHttpService();
    void updateActions();
    void trayIconActivated(QSystemTrayIcon::ActivationReason activationReason);
    void selectionChanged(QItemSelection selected, QItemSelection deselected);
    void showDirManagerMenu(QPoint point);
    void updateStatusInfo();
    void newPublicDir(QString dir, QString AD);
    void torrentPubliced(QString number, QString torrent, QString pathName);
    void dirRemoved(QString dir);
    void dirListLoaded(QStringList list);
    void exportLinks();
    void dirOperation();
    void settingsChanged();

private:
    void exitProgram();
    void showPage(const QString &text);
    void appendDirectoryNodes(const QStringList &dirs);
    bool isPublishedDirectoryNode(const QModelIndex &index) const;
    QModelIndex topLevelIndex(const QString &text) const;
    std::pair<int, int> listenPortRange() const;
    void showPendingCount(int count);
    void notifyDirectoryPublished(const QString &dir, int published, int failed);
    void notifyCreationFailed(const QString &movie);

    ApplicationSettings *settings;
    TorrentManager *torrentManager;
    std::unique_ptr<TcpServerThread> httpService;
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
    Publisher *publishing;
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
