#pragma once

#include "common/BigNumber.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QStringList>

#include <libtorrent/torrent_handle.hpp>

class MovieFilePrivate;
class SessionHost;
struct SeedRequest;

// The movie torrents the engine knows by their movie file: one entry per info-hash, with
// the piece window of a download. Keeps the metadata-directory copy of each registered
// torrent's metainfo current. GUI thread only.
class MovieRegistry
{
public:
    // movieExts: the lower-case suffixes that make a file a movie.
    MovieRegistry(SessionHost &host, QStringList movieExts);

    const QStringList &movieExts() const { return extensions; }

    QSharedPointer<MovieFilePrivate> entry(const big_number &hash) const;
    bool contains(const big_number &hash) const { return movieFiles.contains(hash); }
    // In hash order.
    QList<big_number> hashes() const { return movieFiles.keys(); }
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
    SessionHost &host;
    const QStringList extensions;
    QMap<big_number, QSharedPointer<MovieFilePrivate>> movieFiles;
};
