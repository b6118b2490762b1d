/*
 * Creates the tray icon where there is a tray and passes figures and notifications to TrayStatus.
 * The figures come by polling, on a timer that show() starts; the notifications come from the
 * publisher's signals, connected in the constructor with or without an icon. Showing and hiding
 * act on the window directly, but exiting is left to whoever handles exitRequested.
 */
#include "window/WindowTray.h"

#include "core/ServerStatus.h"
#include "core/SourceServer.h"
#include "http/TcpServerThread.h"
#include "publish/Publisher.h"
#include "window/TrayStatus.h"
#include "window/publish/FileManagerDialog.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>
#include <QWidget>

namespace {

// In milliseconds. show() does not refresh by itself, so the timer's first update comes about 2
// seconds after it.
constexpr int kTrayRefreshMs = 2000;

} // namespace

WindowTray::WindowTray(SourceServer &server, QWidget &window)
    : QObject(&window), server(server), window(window)
{
    setObjectName(QStringLiteral("windowTray"));
    // Checked once, here: without a tray at this moment trayIcon stays null for the life of this
    // object.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/128.png")), &window);
        trayIcon->setObjectName(QStringLiteral("trayIcon"));
        connect(trayIcon, &QSystemTrayIcon::activated, this, &WindowTray::trayIconActivated);
    }
    // Has to come after the branch above, because TrayStatus keeps the pointer it is given and
    // would otherwise hold null.
    trayStatusKeeper = new TrayStatus(trayIcon, this);
    const Publisher &publishing = server.publisher();
    connect(&publishing, &Publisher::directoryPublished, this,
            &WindowTray::notifyDirectoryPublished);
    connect(&publishing, &Publisher::creationFailed, this, &WindowTray::notifyCreationFailed);
}

WindowTray::~WindowTray() = default;

void WindowTray::show()
{
    if (!trayIcon)
        return;
    trayIcon->setVisible(true);
    // Only a tray shows the figures.
    auto *trayTimer = new QTimer(this);
    connect(trayTimer, &QTimer::timeout, this, &WindowTray::refresh);
    trayTimer->start(kTrayRefreshMs);
}

void WindowTray::refresh()
{
    traffic.refresh(server.engine());
    const ServerTraffic::Figures figures =
        traffic.read(server.httpServer().sentBytes(), server.status().httpUploadRate());
    // Called on every tick, but TrayStatus touches the icon only when the finished text differs
    // from the last one.
    trayStatusKeeper->showFigures(server.publisher().publicedCount(), figures.uploadRate);
}

void WindowTray::trayIconActivated(QSystemTrayIcon::ActivationReason activationReason)
{
    switch (activationReason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
        // Qt counts a minimized window as visible, so a click hides it rather than restoring it.
        window.setVisible(!window.isVisible());
        break;
    // The braces confine the menu to this case; without them the jump to default would cross its
    // initialisation and not compile.
    case QSystemTrayIcon::Context: {
        // The window's texts keep the context they are translated in.
        QMenu menu(&window);
        menu.addAction(QCoreApplication::translate("MainWindow", "Show Window"), &window,
                       &QWidget::show);
        menu.addAction(QCoreApplication::translate("MainWindow", "Hide Window"), &window,
                       &QWidget::hide);
        menu.addSeparator();
        menu.addAction(QIcon(QStringLiteral(":/images/dialog-close.png")),
                       QCoreApplication::translate("MainWindow", "&Exit"), this,
                       &WindowTray::exitRequested);
        menu.exec(QCursor::pos());
        break;
    }
    default:
        break;
    }
}

void WindowTray::notifyDirectoryPublished(const QString &dir, int published, int failed)
{
    // For example, "/films" with 12 published and 3 failed gives "/films (files published: 12,
    // failed: 3)" and a warning icon; with 0 failed the shorter text and the information icon are
    // used.
    const QString message =
        failed == 0
            ? QCoreApplication::translate("MainWindow", "%1 (files published: %2)")
                  .arg(dir)
                  .arg(published)
            : QCoreApplication::translate("MainWindow", "%1 (files published: %2, failed: %3)")
                  .arg(dir)
                  .arg(published)
                  .arg(failed);
    // TrayStatus mutes popups by title, and this title is the same for every directory: a second
    // one finished within 8 seconds is logged and announced but does not pop up.
    trayStatusKeeper->notify(QCoreApplication::translate("MainWindow", "Directory published"),
                             message,
                             failed == 0 ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
}

void WindowTray::notifyCreationFailed(const QString &movie)
{
    // The name goes into the message, not the title, so a run of failures shares one popup.
    trayStatusKeeper->notify(FileManagerDialog::publicFailedText(), movie,
                             QSystemTrayIcon::Warning);
}
