#pragma once

#include "common/BigNumber.h"
#include "torrent/SeedRequest.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <libtorrent/fwd.hpp>
#include <libtorrent/portmap.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class MovieFilePrivate;
class TorrentManagerPrivate;

// The process-wide torrent engine: owns the BitTorrent session, seeds published movies,
// downloads what the update client asks for, keeps the registry of movie torrents and
// turns the session's alerts into registry events. Every call is made on the GUI thread,
// except addPortMapping and deletePortMapping, which any thread may call.
//
// Failure is never thrown: operations that produce a torrent return an invalid
// lt::torrent_handle and write a log line.
class TorrentManager : public QObject
{
    Q_OBJECT
public:
    // Created on the first call, on the GUI thread. destroyInstance deletes it (the entry
    // routine does so after shutdown); a later instance() builds a fresh engine on the same
    // metadata directory.
    static TorrentManager *instance();
    static void destroyInstance();

    ~TorrentManager() override;

    // Listens on the TCP port range first..last (inclusive) and, unless the network is
    // loopback-only, starts DHT, local peer discovery, UPnP and NAT-PMP. Returns whether a
    // listen socket could be opened; waits for the session's verdict for a few seconds at
    // most. On success the 800 ms alert dispatch runs.
    bool start(const std::pair<int, int> &portRange);

    // Pauses the session, writes the resume data of every torrent that needs it and the
    // session state. Blocks until the session answered every request (or stayed silent for
    // a minute, which only a broken session does).
    void shutdown();

    // The TCP port the session actually listens on; 0 when it does not listen.
    int listenPort() const;

    // Thread-safe: forwards a TCP port on the router through the session's UPnP and NAT-PMP
    // mappers. Empty when mapping is off (loopback mode, or start has not succeeded).
    std::vector<lt::port_mapping_t> addPortMapping(int port);
    void deletePortMapping(const std::vector<lt::port_mapping_t> &mappings);

    // Two-letter upper-case ISO 3166 code of an IPv4 address from the GeoIP country
    // database; empty when the address is unknown or no database is installed.
    QString countryOf(const QString &address) const;

    // Seeds a published movie in place: the .torrent file and the movie file it describes.
    lt::torrent_handle add(const QString &torrentFile, const QString &moviePath);
    // The file work of add, for addSeeds: reads the .torrent file and the resume data and
    // locates the movie. Safe on any thread (the extensions come from the caller, the
    // settings store belongs to the GUI thread); an invalid request after a warning.
    SeedRequest prepareSeed(const QString &torrentFile, const QString &moviePath,
                            const QStringList &movieExts) const;
    // Seeds prepared movies without waiting for the session: each torrent is registered as
    // add would register it once the session confirms it, a few milliseconds later. A
    // torrent already registered, already on its way or being removed is skipped, as is a
    // second request for the same torrent.
    void addSeeds(std::vector<SeedRequest> requests);
    // Torrents handed to addSeeds that the session has not confirmed yet.
    int pendingSeedCount() const { return int(pendingSeeds.size()); }
    // Downloads a torrent into the configured download directory; saveTorrentFile keeps a
    // copy of its metainfo in the metadata directory.
    lt::torrent_handle open(const lt::torrent_info &ti, bool saveTorrentFile);
    // A magnet link (any letter case of "magnet:") or the path of a .torrent file.
    lt::torrent_handle openUri(const QString &uri);
    // options: 0 keeps the data, 1 also deletes the downloaded files.
    void remove(const big_number &hash, int options);

    // Any torrent in the session, registered or not.
    lt::torrent_handle find(const big_number &hash) const;
    // The handle of a registered movie torrent; invalid when the hash is not registered.
    lt::torrent_handle handle(const big_number &hash) const;
    // The registered movie torrents, in hash order.
    QList<big_number> torrentHashes() const;
    // The registry entry of a movie torrent (null when not registered).
    QSharedPointer<MovieFilePrivate> movieFile(const big_number &hash) const;

    // A non-owning handle on the session, for status figures and tests.
    lt::session_handle session() const;

signals:
    // Every torrent handed to addSeeds has been confirmed by the session (or refused).
    void seedsSettled();

public slots:
    void trackersChanged(const QStringList &announceList);

protected slots:
    // One alert dispatch tick.
    void timeout();
    // The session queued alerts while none were waiting: they are handled at once instead of
    // at the next tick.
    void alertsArrived();

    void torrentPaused(const big_number &hashNumber);
    void torrentResumed(const big_number &hashNumber);
    void torrentRemoved(const big_number &hashNumber);
    void pieceFinished(const big_number &hashNumber, int pieceIndex);
    void readPieceFinished(const big_number &hashNumber, int pieceIndex, const QByteArray &buffer);
    void metadataReceived(const lt::torrent_handle &handle);

protected:
    // Second stage of dispatch: turns torrent events into the slots above.
    void alertFilter(const std::vector<lt::alert *> &alerts);

private:
    explicit TorrentManager(QObject *parent = nullptr);
    TorrentManager(const TorrentManager &) = delete;
    TorrentManager &operator=(const TorrentManager &) = delete;

    lt::torrent_handle open(lt::add_torrent_params params, bool saveTorrentFile);
    // What add does with a running torrent the session accepted: registers its movie.
    void registerSeed(const lt::torrent_handle &handle, SeedRequest &request);
    void seedAdded(const lt::add_torrent_alert &alert);
    // Hands queued seeds to the session up to the limit; announces when none is pending.
    void feedSeeds();
    // Checks the pending removals and metadata against the session after it lost alerts.
    void reconcilePending();
    void requestMetadata(const big_number &hash, const QString &url);
    void httpMetadataDone(const big_number &awaited, QNetworkReply *reply);

    std::unique_ptr<TorrentManagerPrivate> d;
    // An alertsArrived call is on its way to the GUI thread; set by the session's thread.
    std::atomic<bool> alertsSignalled{false};
    QTimer *alertTimer;
    QNetworkAccessManager *network = nullptr;
    QStringList defaultTrackers;
    QMap<big_number, QSharedPointer<MovieFilePrivate>> movieFiles;
    QString downloadDir;

    struct PendingSeed
    {
        SeedRequest request;
        // remove was called while the session was still adding the torrent.
        bool removeRequested = false;
        int removeOptions = 0;
        // Handed to the session (otherwise still waiting in seedQueue).
        bool sent = false;
    };
    std::unordered_map<big_number, PendingSeed> pendingSeeds;
    // Seeds not handed to the session yet, in the order they came. Only a few hundred are
    // with the session at a time, so that a call that waits for the session (a page's
    // status snapshot, say) never waits behind thousands of additions.
    std::deque<big_number> seedQueue;
    int seedsInSession = 0;
    // Dispatches alerts more often than the regular tick while seeds are pending, so that
    // thousands of confirmations arrive in small portions.
    QTimer *seedTimer;
    // Time since the last seed was confirmed.
    QElapsedTimer seedSilence;
};

Q_DECLARE_METATYPE(big_number)
Q_DECLARE_METATYPE(lt::torrent_handle)
