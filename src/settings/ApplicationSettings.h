#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

// The single persistent store of the operator's options: config.ini in the application
// directory. Every getter reads the file's settings object with the key's default; every
// setter writes at once. No copy of the values is kept.
class ApplicationSettings : public QObject
{
    Q_OBJECT
public:
    // Reads config.ini in the application directory; a user's first start copies the
    // installed defaults there first.
    explicit ApplicationSettings(QObject *parent = nullptr);
    ApplicationSettings(const ApplicationSettings &) = delete;
    ApplicationSettings &operator=(const ApplicationSettings &) = delete;
    ~ApplicationSettings() override;

    QStringList movieExts() const;

    QString comment() const;
    void setComment(const QString &comment);

    int pieceSize() const;

    QString downloadDir() const;

    quint16 port() const;

    int useWhat() const;
    void setUseWhat(int useWhat);

    QString domainName() const;
    void setDomainName(const QString &domainName);

    QString httpAddress() const;
    void setHttpAddress(const QString &address);

    quint16 httpPort() const;
    void setHttpPort(quint16 port);

    // Seconds a client of the HTTP server has to send its whole request (30); a value
    // below 1 or not a number reads as the default.
    int httpHeaderTimeout() const;
    // Seconds an answer may go without its client taking a byte of it before the
    // connection closes (30); a value below 1 or not a number reads as the default.
    int httpSendTimeout() const;
    // Open HTTP connections at most; 0 (the default) lets the server choose from the
    // open-file limit. A negative value or not a number reads as 0.
    int httpMaxConnections() const;
    // Open HTTP connections from one client address at most (256); a value below 1 or not
    // a number reads as the default.
    int httpMaxConnectionsPerAddress() const;

    // The public base of HTTP links ("https://films.example.com"), as stored; empty (the
    // default) builds them on this server's own host and port.
    QString linkBase() const;
    void setLinkBase(const QString &base);
    // Base URLs of the web seeds new torrents and magnet links name ("self" stands for this
    // server's own link base), as stored; none by default.
    QStringList webSeeds() const;
    void setWebSeeds(const QStringList &bases);
    // Origins whose web pages may read the players' port ("*" for any), as stored; none by
    // default, and then no answer carries a CORS field.
    QStringList httpCorsOrigins() const;
    // Seconds answers under way get to finish once a shutdown begins (5); a value below 0
    // or not a number reads as the default.
    int httpDrainSeconds() const;

    // The admin listener (dashboard, JSON API, metrics): its port (3201; 0 turns it off)
    // and address (127.0.0.1), and further host names its requests may carry in their Host
    // field besides the address itself and "localhost" (none by default).
    // Whether published directories follow their disks by themselves (true): new movies
    // are published, changed ones hashed again and deleted ones withdrawn without a rescan.
    bool watchDirectories() const;
    // Seconds a new file whose writer is not seen closing it must keep its size and
    // modification time before it counts as complete (10); below 1 or not a number reads as
    // the default.
    int watchSettleSeconds() const;
    // Seconds between the stat-only scans of a directory whose changes inotify cannot see
    // (network and FUSE file systems, directories beyond the watch limit) (60); below 1 or
    // not a number reads as the default.
    int watchPollSeconds() const;

    quint16 adminPort() const;
    QString adminAddress() const;
    QStringList adminHosts() const;

    QByteArray xmlCache() const;
    void setXmlCache(const QByteArray &data);

    // URL of the remote configuration document; empty means no fetch.
    QString configUrl() const;

    int exportLinksType() const;
    void setExportLinksType(int type);

    bool useTimeRange() const;
    void setUseTimeRange(bool use);

    QStringList timeRange() const;
    void setTimeRange(const QStringList &range);

    int singleFileUploadLimit() const;
    void setSingleFileUploadLimit(int limit);
    int singleFileConnectionsLimit() const;
    void setSingleFileConnectionsLimit(int limit);
    int singleFileSourceLimit() const;
    void setSingleFileSourceLimit(int limit);

    // The application directory followed by "/metadata"; created when missing.
    QString metadataDir() const;

    // True when the loopback-only network switch is on (VEXO_NETWORK=loopback).
    bool loopbackOnly() const;

    // Writes pending changes to config.ini now (atomically). Used at shutdown and by tests.
    void sync();

private:
    std::unique_ptr<QSettings> settings;
};
