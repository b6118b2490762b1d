#pragma once

#include "publish/FileTreeModel.h"

#include "common/ByteRateMeter.h"
#include "common/ListOrder.h"
#include "common/RateHistory.h"
#include "publish/ShareLinks.h"
#include "torrent/TorrentTotals.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class FileTreeModel;
class Publisher;
class TcpServerThread;
class TorrentManager;

// The figures an operator asks a running server for, as one JSON object: version, uptime,
// application directory, the listeners, the published directories with their counts, the
// file being hashed, what the engine seeds and to how many peers, the HTTP server's open
// connections, the upload rates and the totals. Also the list of published files with their
// state and HTTP link. Front ends (the status command, a dashboard) format what they need.
//
// Follows the publisher's hashing progress from its creation, so it is made with the
// services and lives as long as they do. Used on the services' thread. The
// HTTP server only counts what it sent: its rate comes from a reading of that count every
// second, so that a question gets the rate of the last second rather than an average since
// the previous question.
class ServerStatus : public QObject
{
    Q_OBJECT
public:
    ServerStatus(TorrentManager &engine, TcpServerThread &http, Publisher &publisher,
                 QObject *parent = nullptr);
    ~ServerStatus() override;

    using SnapshotReceiver = std::function<void(const QJsonObject &)>;

    // The figures now, the torrents' as the engine keeps them (a second or so old).
    QJsonObject snapshot() const;
    // The same figures, handed to done on this object's thread once the engine's figures
    // hold every change the session made before this call, so that no answer is older
    // than its question; this thread goes on meanwhile. done is not run when the session
    // ends first.
    void takeSnapshot(SnapshotReceiver done);
    // {"directories": [{"path", "files": [{"path", "state", "link"}]}]} for one published
    // directory (any letter case) or, with an empty dir, for all of them.
    QJsonObject fileList(const QString &dir) const;

    // The dashboard's address, and the same with the token that opens it, once the admin
    // listener listens. The figures carry the first.
    void setDashboardAddress(const QString &address, const QString &withToken)
    {
        dashboard = address;
        dashboardSignIn = withToken;
    }
    // figures with the dashboard's address that carries the token: for the operator's own
    // command line only, never for an answer that leaves the machine's user.
    QJsonObject withDashboardToken(QJsonObject figures) const;

    // Rows offset .. offset + limit - 1 of the same list, flattened over the directories
    // (one or all, as above), each with its "dir"; *total gets the number of rows in all.
    // Only the rows returned are looked at closely, so that a page of a list of thousands
    // costs what the page does.
    QJsonArray filePage(const QString &dir, int offset, int limit, int *total) const;
    // The same page of the list cut to the files whose path contains the order's text and
    // sorted by one of the file columns (path, dir, name, size, state, published). A sorted
    // or filtered page looks at every file's key once: a list of 10,000 costs a few
    // milliseconds.
    QJsonArray filePage(const QString &dir, int offset, int limit, int *total,
                        const ListOrder &order) const;
    // The columns a file list sorts by.
    static QStringList fileColumns();

    // The HTTP server's upload rate in bytes/s over the last second: the one the figures
    // give, for a front end that shows it beside figures of its own.
    qint64 httpUploadRate() const { return httpRate.rate(); }

    // The upload rates of the last ten minutes, BitTorrent and HTTP, one sample a second,
    // oldest first: {"intervalSeconds": 1, "samples": [[bittorrent, http], ...]}.
    QJsonObject uploadHistory() const;

    // File states in the list: published, failed, hashing, waiting.
    static QString fileState(const FileTreeModel::Publication &publication, bool hashing);

private:
    void creationProgress(const QString &movie, int percent);
    // The figures, with the torrents' sums over the registered torrents.
    QJsonObject snapshotOf(const TorrentTotals &totals) const;
    QJsonObject directoryFiles(const FileTreeModel &model) const;
    // How the directory of this key follows its disk: "watch", "changesWaiting" and
    // "lastCompared" (null before the first comparison).
    void addFollowing(QJsonObject &dir, const QString &key) const;
    // Where the links point, for "http.links": "<host>:<port>" of this server, or the
    // whole public base when links are built on one.
    QString linksText() const;
    // Path, state, size and (once published) publish time and links of a movie; none when
    // the model has no row for it.
    std::optional<QJsonObject> fileEntry(const FileTreeModel &model, const QString &movie,
                                         const LinkTargets &links) const;
    QList<const FileTreeModel *> listedModels(const QString &dir) const;

    TorrentManager &engine;
    TcpServerThread &http;
    Publisher &publisher;
    QElapsedTimer uptime;
    QString dashboard;
    QString dashboardSignIn;
    ByteRateMeter httpRate;
    // How fast files are hashed, for the time the queue has left.
    ByteRateMeter hashRate;
    RateHistory uploads;
    QTimer httpRateSampler;
    QString hashingFile;
    int hashingPercent = 0;
};
