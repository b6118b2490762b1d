#pragma once

#include "monitor/ServerTraffic.h"

#include <QObject>
#include <QSystemTrayIcon>

class SourceServer;
class TrayStatus;
class QWidget;

// The window's tray icon, where the desktop has a tray: a click shows or hides the window,
// its menu does the same or exits, its tooltip shows the published files and the upload
// rate every few seconds, and it pops up what the publisher finished or failed. The
// notifications are kept (see TrayStatus) also without a tray.
class WindowTray : public QObject
{
    Q_OBJECT
public:
    WindowTray(SourceServer &server, QWidget &window);
    ~WindowTray() override;

    // Null when the desktop has no tray.
    QSystemTrayIcon *icon() const { return trayIcon; }
    TrayStatus *status() const { return trayStatusKeeper; }
    // Brings the tooltip's figures up to date once the torrents' figures are in; a timer
    // calls it every few seconds while there is a tray.
    void refresh();
    // Puts the icon in the tray, with its figures kept up to date.
    void show();

signals:
    // "Exit" was chosen in the tray's menu.
    void exitRequested();

protected slots:
    void trayIconActivated(QSystemTrayIcon::ActivationReason activationReason);

private:
    void notifyDirectoryPublished(const QString &dir, int published, int failed);
    void notifyCreationFailed(const QString &movie);

    SourceServer &server;
    QWidget &window;
    QSystemTrayIcon *trayIcon = nullptr;
    TrayStatus *trayStatusKeeper;
    ServerTraffic traffic;
};
