#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

// What the tray icon tells the operator: a tooltip with the number of published files and
// the current upload rate, and desktop notifications. Works without a system tray (a
// desktop without one, the offscreen platform): the tooltip text is still kept, and every
// notification is logged and announced through notified() either way.
class TrayStatus : public QObject
{
    Q_OBJECT
public:
    // icon may be null when the desktop has no tray.
    explicit TrayStatus(QSystemTrayIcon *icon, QObject *parent = nullptr);

    // The tooltip for these figures; the rate is in bytes per second.
    static QString toolTipText(int publishedFiles, qint64 uploadRate);

    void showFigures(int publishedFiles, qint64 uploadRate);
    QString toolTip() const { return currentToolTip; }

    // Logs and announces the notification, and pops it up on the desktop unless one with the
    // same title is still on screen: a directory of unreadable files would otherwise bury the
    // desktop in one popup per file. Returns whether it was (or, without a tray, would be)
    // popped up.
    bool notify(const QString &title, const QString &message,
                QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);

signals:
    void notified(QString title, QString message);

private:
    QSystemTrayIcon *trayIcon;
    QString currentToolTip;
    QHash<QString, QDeadlineTimer> onScreen; // title -> when its popup goes away
};
