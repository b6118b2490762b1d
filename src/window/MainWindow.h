#pragma once

#include <QMainWindow>
#include <QModelIndex>

class FileManagerDialog;
class HttpServiceControl;
class NavigationPane;
enum class PageId;
class Publisher;
class QLabel;
class QSplitter;
class QSystemTrayIcon;
class SourceServer;
class TcpServerThread;
class TrayStatus;
class WindowMenus;
class WindowPages;
class WindowTray;

// The program's only top-level window, a front end over the service core.
//
// On the left a navigation tree lists the pages (and, under "Public Directory List", one node
// per published directory); on the right a stack shows the page chosen. Its "Control" menu
// starts and stops the core's HTTP server, and the tray icon hides and shows it. The pages
// are views over the core's services; what the window learns of them comes through their
// signals. The window lays out and connects its parts: the pages, the navigation, the
// menus, the tray and the HTTP server's start and stop.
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

    FileManagerDialog *directoryManager() const;
    // The publishing workflow behind the published-directory page.
    Publisher *publisher() const { return &publishing; }
    TcpServerThread *httpServer() const { return &httpService; }
    QSystemTrayIcon *systemTrayIcon() const;
    // The tray's tooltip and notifications; there is one also when the desktop has no tray.
    TrayStatus *trayStatus() const;
    // Brings the tray's figures up to date once the torrents' figures are in; a timer calls
    // it every few seconds while there is a tray.
    void refreshTrayStatus();

public slots:
    // Another copy was started: a minimised window comes back to the front; a window hidden
    // to the tray stays hidden.
    void activate();

private:
    void exitProgram();
    void showPage(PageId id);
    void showDirectory(const QString &dir);
    void showPendingCount(int count);

    Publisher &publishing;
    TcpServerThread &httpService;
    HttpServiceControl *httpControl;
    QSplitter *splitter;
    NavigationPane *navigation;
    WindowPages *pages;
    WindowTray *tray;
    QLabel *pendingLabel;
    WindowMenus *menus;
};
