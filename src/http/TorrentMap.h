#pragma once

#include "common/BigNumber.h"
#include "common/FileVersion.h"
#include "http/PublishedMovie.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

// The published torrents the HTTP responders serve: info-hash to .torrent file and
// info-hash to movie file. Entries are added, renewed and removed
// when their directory stops being published; the map belongs to
// whoever owns the server, so its entries survive every stop and start of the server. Safe
// to use from any thread: the services' thread registers new torrents while the server's worker
// looks them up.
class TorrentMap
{
public:
    TorrentMap() = default;
    TorrentMap(const TorrentMap &) = delete;
    TorrentMap &operator=(const TorrentMap &) = delete;

    // Registers a published torrent under the hash read from number (40 hex digits, either
    // case): its .torrent file, and the movie at pathName below the published directory
    // root, served only as long as it is the file of version `hashed`. A hash already
    // present keeps its first .torrent file; its movie is renewed by a registration of the
    // same path (hashed again) or, once it was found changed, of any path.
    void add(const QString &number, const QString &torrent, const QString &pathName,
             const QString &root, const FileVersion &hashed);

    // Forgets the torrent: its .torrent file and movie are no longer served. Answers under
    // way finish with the movie they hold.
    void remove(const big_number &hash);

    // Called, on the thread of the request that found it, once for every registration whose
    // movie was found to be another file than the one hashed. Set it before the server
    // starts.
    void setChangeHandler(std::function<void(const big_number &hash)> handler);

    // The .torrent file registered for hash; empty when unknown or hash is not valid.
    QString metadataPath(const big_number &hash) const;

    // The movie registered for hash; null when unknown or hash is not valid.
    std::shared_ptr<const PublishedMovie> movie(const big_number &hash) const;

private:
    void changed(const big_number &hash) const;

    // Held only for a lookup or an insertion.
    mutable std::mutex mutex;
    // The .torrent file and the movie of each hash, in one entry: a catalogue of a hundred
    // thousand movies holds one node per movie.
    struct Published
    {
        QString metadata;
        std::shared_ptr<const PublishedMovie> movie;
    };
    std::unordered_map<big_number, Published> published;
    std::function<void(const big_number &)> changeHandler;
    // The root registered last and its encoded form.
    QString lastRoot;
    QByteArray lastEncodedRoot;
};
