#pragma once

#include "common/BigNumber.h"
#include "torrent/PeerRow.h"
#include "torrent/RemoveFlags.h"
#include "torrent/SeedRequest.h"
#include "torrent/TorrentTotals.h"
#include "torrent/TransferActivity.h"
#include "torrent/TransferItem.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <libtorrent/fwd.hpp>
#include <libtorrent/portmap.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

class AlertDispatcher;
class CountryLookup;
class MetadataFetch;
class MovieFilePrivate;
class MovieRegistry;
class SeedPipeline;
class SessionHost;

// The torrent engine: owns the BitTorrent session, seeds published movies, downloads what
// the update client asks for, keeps the registry of movie torrents and turns the session's
// alerts into registry events. Every call is made on the services' thread, except addPortMapping
// and deletePortMapping, which any thread may call.
//
// Failure is never thrown: operations that produce a torrent return an invalid
// lt::torrent_handle and write a log line.
//
// Code outside the engine asks it in the program's own types (the calls below that name no
// libtorrent type, TorrentStatusFetch); the handles and the session are
// for the engine's parts, its tests and its benchmarks.
class TorrentManager : public QObject
{
    Q_OBJECT
public:
    // Builds the session from the state saved in the metadata directory (see
    // metadataDirectory) and creates that directory and downloadDir when missing. Downloads
    // go to downloadDir; movieExts (lower-case suffixes) tell which file of a torrent is its
    // movie.
    TorrentManager(const QString &downloadDir, const QStringList &movieExts,
                   QObject *parent = nullptr);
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
    // Each mapping is named by a number of its own (never negative).
    std::vector<int> addPortMapping(int port);
    void deletePortMapping(const std::vector<int> &mappings);

    // Two-letter upper-case ISO 3166 code of an IPv4 address from the GeoIP country
    // database; empty when the address is unknown or no database is installed.
    QString countryOf(const QString &address) const;

    // Seeds a published movie in place: the .torrent file and the movie file it describes.
    lt::torrent_handle add(const QString &torrentFile, const QString &moviePath);
    // The file work of add, for addSeeds: reads the .torrent file and the resume data and
    // locates the movie. Safe on any thread (the extensions come from the caller, the
    // settings store belongs to the services' thread); an invalid request after a warning.
    SeedRequest prepareSeed(const QString &torrentFile, const QString &moviePath,
                            const QStringList &movieExts) const;
    // Seeds prepared movies without waiting for the session: each torrent is registered as
    // add would register it once the session confirms it, a few milliseconds later. A
    // torrent already registered, already on its way or being removed is skipped, as is a
    // second request for the same torrent.
    void addSeeds(std::vector<SeedRequest> requests);
    // Every seed there is has been handed to addSeeds: they are started at once but join the
    // session's queue of auto-managed torrents only when all of them are in.
    void finishSeeding();
    // Torrents handed to addSeeds that the session has not confirmed yet.
    int pendingSeedCount() const;
    // Downloads a torrent into the configured download directory; saveTorrentFile keeps a
    // copy of its metainfo in the metadata directory.
    lt::torrent_handle open(const lt::torrent_info &ti, bool saveTorrentFile);
    // A magnet link (any letter case of "magnet:") or the path of a .torrent file.
    lt::torrent_handle openUri(const QString &uri);
    // Removes the torrent and its files in the metadata directory; the downloaded data stays
    // unless flags say otherwise.
    void remove(const big_number &hash, RemoveFlags flags = {});

    // Stops seeding a movie whose file is no longer the one its torrent was made from: the
    // torrent stays in the session, paused and out of the session's queue, so that no peer
    // gets a byte of it, until releaseSeed. Harmless for a hash not in the session; holds a
    // torrent added later under the same hash as well.
    void holdSeed(const big_number &hash);
    // Seeds a held torrent again, once its movie was hashed anew; nothing for one not held.
    void releaseSeed(const big_number &hash);
    bool isHeld(const big_number &hash) const;

    // The session is still letting go of a torrent removed: it cannot be added again yet.
    bool isRemoving(const big_number &hash) const;

    // Any torrent in the session, registered or not.
    lt::torrent_handle find(const big_number &hash) const;
    // The handle of a registered movie torrent; invalid when the hash is not registered.
    lt::torrent_handle handle(const big_number &hash) const;
    // The registered movie torrents, in hash order.
    QList<big_number> torrentHashes() const;
    // The registry entry of a movie torrent (null when not registered).
    QSharedPointer<MovieFilePrivate> movieFile(const big_number &hash) const;

    // What the registry knows of a movie torrent, for the pages and the API.
    struct RegisteredMovie
    {
        // Its torrent is still in the session.
        bool inSession = false;
        // It carries a movie file; otherwise path is "No Movie" and size 0.
        bool hasMovie = false;
        // Full native path of the movie file.
        QString path;
        qint64 size = 0;
    };
    // None when the hash is not registered.
    std::optional<RegisteredMovie> registeredMovie(const big_number &hash) const;
    // Whether the session holds the torrent, registered or not; only an unregistered one
    // waits for the session's thread.
    bool hasTorrent(const big_number &hash) const;
    // Announces a registered torrent to its trackers now; false when it is not registered.
    bool reannounce(const big_number &hash);
    // How far a download has come, for the update client.
    struct Download
    {
        enum class Stage {
            Gone,             // not in the session
            FetchingMetadata, // its metadata has not arrived yet
            Incomplete,       // some piece is missing or failed its hash check
            Complete          // every piece is there, each one checked
        };
        Stage stage = Stage::Gone;
        // Once complete: how many files the torrent holds, and the full path of the first.
        int fileCount = 0;
        QString firstFile;
    };
    Download download(const big_number &hash) const;
    // Writes the torrent's info dictionary, exactly as received, into a metainfo file at
    // path, so that the copy has the same info-hash; false (with a warning) when the
    // torrent has no metadata or the file cannot be written.
    bool keepMetainfo(const big_number &hash, const QString &path) const;
    // Whether the metainfo file at path describes the torrent of this info-hash.
    static bool metainfoNames(const QString &path, const big_number &hash);

    // The figures of the torrents below are kept from the session's state updates: they
    // cost what they return, never a pass over the session, and are a second or so old.
    // done runs on this thread once they hold every change the session made before this
    // call; the session's side costs the torrents that changed. done is not run when the
    // session ends first.
    void whenCurrent(std::function<void()> done);
    // done runs on this thread once the torrents' connections hold every change the session
    // made before this call, without waiting for an update of the other figures: what a
    // list of peers needs, answered at once by a session busy with other work.
    void whenConnectionsCurrent(std::function<void()> done);
    // The sums over the registered torrents.
    TorrentTotals totals() const;
    // Whether the session has reported every registered torrent: one added since its last
    // update has no figures until the next (see whenCurrent).
    bool transfersReported() const;
    // The torrents of the session uploading right now, in no particular order. Rows without
    // a name.
    std::vector<TransferItem> uploadingTorrents() const;
    // The row (without a name) of a torrent of the session; none for a torrent the session
    // has not reported yet.
    std::optional<TransferItem> transferItem(const big_number &hash) const;
    // What the registered torrents have moved: payload totals in bytes and rates in bytes
    // per second.
    TransferActivity::Totals transferTotals() const;
    // The same figures of one torrent, for lists sorted by them.
    TransferActivity::Totals transferFigures(const big_number &hash) const;
    // Every peer connected to a registered torrent, each with its country, in the
    // registry's order of torrents. Only the torrents with connections are asked for their
    // peers, each waited for on this thread.
    QVector<PeerRow> connectedPeers() const;
    // The rows changed are counted: a page keeps the count it has shown and asks for the
    // torrents changed since (their rows to show again, to add or to take away). False when
    // that is too far back to tell: the page starts over.
    quint64 transferChangeCount() const;
    bool transferChangesSince(quint64 seen, std::vector<big_number> *changed);

    // A non-owning handle on the session, for the engine's passes, tests and benchmarks.
    lt::session_handle session() const;

signals:
    // Every torrent handed to addSeeds has been confirmed by the session (or refused).
    void seedsSettled();

public slots:
    void trackersChanged(const QStringList &announceList);

private:
    TorrentManager(const TorrentManager &) = delete;
    TorrentManager &operator=(const TorrentManager &) = delete;

    lt::torrent_handle open(lt::add_torrent_params params, bool saveTorrentFile);

    // The session goes first when the engine does: its network thread ends before the
    // registry entries that hold its handles.
    std::unique_ptr<SessionHost> host;
    std::unique_ptr<MovieRegistry> registry;
    std::unique_ptr<TransferActivity> transfers;
    // Children of this object.
    SeedPipeline *seeds;
    MetadataFetch *metadata;
    AlertDispatcher *dispatcher;
    QStringList defaultTrackers;
    const QString downloadDir;
    std::unordered_set<big_number> held;
    // Opened by the first country lookup.
    mutable std::unique_ptr<CountryLookup> countries;
};

Q_DECLARE_METATYPE(lt::torrent_handle)
