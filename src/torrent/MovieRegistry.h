#pragma once

#include "common/BigNumber.h"

#include <QList>
#include <QSharedPointer>
#include <QStringList>
#include <QThread>

#include <libtorrent/torrent_handle.hpp>

#include <functional>
#include <unordered_map>

class MovieFilePrivate;
class SessionHost;
struct SeedRequest;

// The movie torrents the engine knows by their movie file: one entry per info-hash, with
// the piece window of a download. Keeps the metadata-directory copy of each registered
// torrent's metainfo current. Services' thread only.
class MovieRegistry
{
public:
    // movieExts: the lower-case suffixes that make a file a movie.
    MovieRegistry(SessionHost &host, QStringList movieExts);

    const QStringList &movieExts() const { return extensions; }

    QSharedPointer<MovieFilePrivate> entry(const big_number &hash) const;
    bool contains(const big_number &hash) const { return movieFiles.count(hash) > 0; }
    // In hash order.
    QList<big_number> hashes() const;
    // Told of every torrent registered (true) and unregistered (false).
    void setWatcher(std::function<void(const big_number &, bool)> watcher)
    {
        this->watcher = std::move(watcher);
    }
    // Unregisters the torrent; null when it was not registered.
    QSharedPointer<MovieFilePrivate> take(const big_number &hash);

    // A published movie the session accepted for seeding.
    void registerSeed(const lt::torrent_handle &handle, SeedRequest &request);
    // A download whose metadata is at hand; saveCopy also writes the metainfo copy.
    void registerDownload(const big_number &hash, const lt::torrent_handle &handle, bool saveCopy);
    // A download's metadata arrived (from the swarm or over HTTP).
    void metadataReceived(const lt::torrent_handle &handle);

    // Torrent events of the session.
    void torrentResumed(const big_number &hash);
    void pieceFinished(const big_number &hash, int pieceIndex);

private:
    void insert(const big_number &hash, QSharedPointer<MovieFilePrivate> entry);

    SessionHost &host;
    const QStringList extensions;
    std::function<void(const big_number &, bool)> watcher;
    // Looked up for every seed added at start-up and for every torrent event: with tens of
    // thousands of movies a search tree costs a cache miss per level on each of them.
    std::unordered_map<big_number, QSharedPointer<MovieFilePrivate>> movieFiles;
    // The hashes in order, sorted again only when asked for after a change: the pages and
    // the status figures ask for them every few hundred milliseconds.
    mutable QList<big_number> orderedHashes;
    mutable bool orderCurrent = true;
    // The services' thread, where every call but those said to be safe elsewhere comes from.
    QThread *const servicesThread = QThread::currentThread();
};
