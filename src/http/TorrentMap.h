#pragma once

#include "common/BigNumber.h"

#include <QString>

#include <mutex>
#include <unordered_map>

// The published torrents the HTTP responders serve: info-hash to .torrent file and
// info-hash to movie file. Entries are only ever added; the map belongs to whoever owns the
// server, so its entries survive every stop and start of the server. Safe to use from any
// thread: the GUI thread registers new torrents while the server's worker looks them up.
class TorrentMap
{
public:
    TorrentMap() = default;
    TorrentMap(const TorrentMap &) = delete;
    TorrentMap &operator=(const TorrentMap &) = delete;

    // Registers a published torrent under the hash read from number (40 hex digits, either
    // case). A hash already present keeps its first paths.
    void add(const QString &number, const QString &torrent, const QString &pathName);

    // The .torrent file registered for hash; empty when unknown or hash is not valid.
    QString metadataPath(const big_number &hash) const;

    // The movie file registered for hash; empty when unknown or hash is not valid.
    QString contentPath(const big_number &hash) const;

private:
    using PathMap = std::unordered_map<big_number, QString>;

    QString lookup(const PathMap &paths, const big_number &hash) const;

    // Held only for a lookup or an insertion.
    mutable std::mutex mutex;
    PathMap metadata;
    PathMap content;
};
