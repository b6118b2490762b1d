#pragma once

#include "monitor/ServerTraffic.h"

#include <QDateTime>
#include <QList>
#include <QVariant>
#include <QWidget>

#include <memory>

class ApplicationSettings;
class QTimer;
class TorrentManager;

// The "Status information" page: what the server has done since it started (bytes and
// rates up and down, running time), the per-file limits of the options and how much is
// published. Figures are refreshed only while the page is visible: every 2 seconds it sums
// the torrents' figures off the services' thread and then asks the main window for fresh counts
// (updateStatusInfo); every second it updates the running time.
class StatusInfoDialog : public QWidget
{
    Q_OBJECT
public:
    StatusInfoDialog(ApplicationSettings &settings, TorrentManager &engine,
                     QWidget *parent = nullptr);
    ~StatusInfoDialog() override;

    // Called by the main window while the HTTP service runs, with five values: the body
    // bytes sent by the HTTP server (quint64), the number of published directories, the
    // number of movie files in them, how many of those are published and the HTTP server's
    // upload rate in bytes/s (qint64).
    void showServerInfo(const QList<QVariant> &list);
    // Called while the HTTP service is stopped: totals and rates read zero, the counts keep
    // their last values.
    void clearServerInfo();

    // The running-time text of the page for a number of whole seconds.
    static QString runningTimeText(qint64 seconds);

signals:
    // Asks the main window to call showServerInfo or clearServerInfo.
    void updateStatusInfo();

public slots:
    // Shows the per-file limits from the settings store.
    void settingsChanged();

protected slots:
    // Hides the whole main window (to the tray).
    void hideWindow();
    void timeout();
    void timeout2();

private:
    struct Ui;
    std::unique_ptr<Ui> ui;
    ApplicationSettings &settings;
    TorrentManager &engine;
    QTimer *refreshTimer;
    QTimer *clockTimer;
    QDateTime startTime;
    ServerTraffic traffic;
};
