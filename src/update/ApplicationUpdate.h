#pragma once

#include "common/BigNumber.h"
#include "update/AppConfig.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

class QNetworkAccessManager;
class QNetworkReply;
class ApplicationSettings;
class QTimer;
class TorrentManager;

// The remote configuration client: keeps the last configuration document in the settings
// store ("xmlCache"), announces its tracker list at start-up and whenever a fetched document
// brings a different one, downloads and installs an update package through the torrent
// engine.
//
// The document is fetched only when the setting "RemoteConfigUrl" names it: once the event
// loop runs and then every hour, without ever blocking the window.
//
// The settings store and the engine are its creator's and outlive it.
class ApplicationUpdate : public QObject
{
    Q_OBJECT
public:
    using AppConfig = ::AppConfig;

    ApplicationUpdate(ApplicationSettings &settings, TorrentManager &engine,
                      QObject *parent = nullptr);
    ~ApplicationUpdate() override;

    static AppConfig parseXml(const QByteArray &data);

signals:
    void trackersChanged(QStringList list);
    // The cached configuration has been read (and its trackers handed on) once at start-up.
    // Work that must carry the trackers waits for it.
    void cacheRead();

public slots:
    // Starts a fetch of the document named by "RemoteConfigUrl". Does nothing when the
    // setting is absent or a fetch is still running.
    void fetchRemoteConfig();

protected slots:
    void readXml();
    void writeXml();
    void httpDone(bool error);
    void downloadUpdate();
    void timeout();

private slots:
    void start();
    void fetchFinished();

private:
    void removePreviousPackage(const QString &magnetUri);
    bool install(const QString &path);

    AppConfig current;
    AppConfig fetched;
    // The configuration whose package is downloading; recorded once it is installed, so a
    // fetch arriving meanwhile cannot change what is recorded.
    AppConfig downloading;
    QNetworkAccessManager *httpClient = nullptr;
    QPointer<QNetworkReply> reply;
    ApplicationSettings &settings;
    TorrentManager &torrentManager;
    big_number updateHash;
    QTimer *pollTimer;
    QTimer *fetchTimer;
};
