#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <libtorrent/create_torrent.hpp>

#include <atomic>
#include <vector>

// What a published torrent carries besides its files and piece hashes: trackers, web seeds,
// comment, creator text and the private flag. A torrent made by hashing a movie and one made
// from the pieces of an earlier torrent of the same bytes get them the same way, so that both
// are what a fresh creation would write.
struct TorrentExtras
{
    // URLs in order; an empty entry starts the next tier.
    QStringList trackers;
    // Added as they are, in the torrent's "url-list".
    QStringList urlSeeds;
    // Bases of servers that serve movies by info-hash: "<base>/<HASH>/<file name>" each
    // (webSeedUrl()), outside the info dictionary, so the info-hash is the same with or
    // without them.
    QStringList webSeedBases;
    QString comment;
    bool isPrivate = false;

    // The bencoded torrent of `torrent`, whose piece hashes are all set.
    std::vector<char> bencode(lt::create_torrent &torrent) const;
};

// Writes a .torrent file through a temporary file renamed into place, so that `target` never
// holds a partial torrent, not even after a crash or a full disk. Nothing stays at `target`
// when `abort` is set meanwhile. False, with a warning, when it was not written.
bool writeTorrentFile(const QString &target, const QByteArray &data,
                      const std::atomic_bool *abort = nullptr);
